/*
 * Keeps a UTF-8 copy of the text for what().
 */
#include "sync/RelayFileRefusedError.h"

// m_what reads m_text because text is already moved from; m_text must stay declared before it.
RelayFileRefusedError::RelayFileRefusedError(QString text, int status)
    : m_text(std::move(text)), m_status(status), m_what(m_text.toUtf8()) {}
