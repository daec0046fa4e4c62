#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

// The pairing URL as a QR code, 148 × 148: the 132-point code drawn without smoothing on a white
// rounded square with an 8-point margin, or, without a URL (or when no code can be made of it), a grey
// placeholder with the "qrcode" symbol. The image is made once per text.
class PairingQRView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showsCode READ showsCode)

public:
    static constexpr int side = 148;
    static constexpr int codeSide = 132;
    static constexpr int padding = 8;

    explicit PairingQRView(QWidget* parent = nullptr);

    // Redraws only when the text changed.
    void setText(const std::optional<QString>& text);
    bool showsCode() const { return m_image.has_value(); }
    // How many QR images were made since this view was made.
    int imageCount() const { return m_imageCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hasText = false;
    std::optional<QString> m_text;
    std::optional<QImage> m_image;
    int m_imageCount = 0;
};
