#include "panel/PellaroGlassBackground.h"

#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

// The backing on the session's X server, which runs no compositing manager of its own: a client of the
// test's takes the manager's selection to stand for one.

namespace {

class CompositorStandIn final {
public:
    CompositorStandIn() : m_connection(xcb_connect(nullptr, &m_screenNumber)) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        // The iterator begins at screen 0, so m_screenNumber steps lead to the default screen.
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_screenNumber);
        // The 0 for only_if_exists has the server create the atom if nobody has named it yet;
        // screen 0 gives _NET_WM_CM_S0.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        m_selection = atom->atom;
        std::free(atom);
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
        // The reply comes only after the server has handled the earlier requests, so the selection
        // is owned before Qt, on another connection, asks for it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // Destroying the owner window makes the server drop the selection; the round trip sees to that
    // before the test goes on.
    ~CompositorStandIn() {
        xcb_destroy_window(m_connection, m_window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_disconnect(m_connection);
    }

private:
    // Must stay declared before m_connection: xcb_connect writes the number here, and a later
    // initializer would set it back to 0.
    int m_screenNumber = 0;
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_selection = 0;
};

} // namespace

TEST(PellaroGlassBackgroundDesktopTest, OpaqueWithoutACompositingManager) {
    ASSERT_FALSE(PellaroGlassBackground::compositingManagerRunning());
    QWidget window;
    auto* glass = new PellaroGlassBackground(&window);
    glass->prepareWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No alpha channel asked for, so nothing see-through that would show black.
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(glass->isTranslucent());
}

TEST(PellaroGlassBackgroundDesktopTest, TranslucentWhileACompositingManagerRuns) {
    QWidget window;
    auto* glass = new PellaroGlassBackground(&window);
    {
        CompositorStandIn compositor;
        ASSERT_TRUE(PellaroGlassBackground::compositingManagerRunning());
        glass->prepareWindow();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(glass->isTranslucent());
    }
    // When the manager goes, the next showing is painted opaque again.
    EXPECT_FALSE(PellaroGlassBackground::compositingManagerRunning());
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(glass->isTranslucent());
}
