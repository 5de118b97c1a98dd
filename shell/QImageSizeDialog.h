#pragma once

#include <QDialog>
#include <QSize>

class QCheckBox;
class QSpinBox;

namespace ozmGUI {

// The size of a picture to save, before File > Save Image… asks where: width and height start
// at the view's size, and while "Keep aspect ratio" is on (the default) changing one changes
// the other so the picture keeps the view's shape. Sides run from 1 to TiledSnapshot::kMaxSide.
class QImageSizeDialog : public QDialog
{
    Q_OBJECT

public:
    QImageSizeDialog(const QSize& viewSize, QWidget* parent = nullptr);

    QSize imageSize() const;
    void setImageSize(const QSize& size);
    bool keepsAspectRatio() const;
    void setKeepAspectRatio(bool keep);

    QSpinBox* widthBox() const { return m_pWidth; }
    QSpinBox* heightBox() const { return m_pHeight; }

private:
    void widthChanged(int width);
    void heightChanged(int height);

    QSize m_viewSize;
    QSpinBox* m_pWidth;
    QSpinBox* m_pHeight;
    QCheckBox* m_pKeepAspect;
    // Set while one box follows the other, so the other does not follow back.
    bool m_bFollowing;
};

} // namespace ozmGUI
