// A mirror image of a widget below it that fades out: the toolbar's reflection while no remote desktop
// is shown.
#pragma once

#include <QGraphicsEffect>

class TReflectionEffect : public QGraphicsEffect {
    Q_OBJECT

  public:
    explicit TReflectionEffect(QObject* parent = nullptr);

    // Opacity where the reflection meets the widget; it fades to nothing at its far end.
    qreal Opacity() const { return FOpacity; }
    void SetOpacity(qreal value);
    // Gap between the widget's bottom edge and the reflection, in pixels.
    qreal Offset() const { return FOffset; }
    void SetOffset(qreal value);
    // How much of the widget's height is reflected, 0 to 1.
    qreal Length() const { return FLength; }
    void SetLength(qreal value);

    QRectF boundingRectFor(const QRectF& rect) const override;

  protected:
    void draw(QPainter* painter) override;

  private:
    qreal FOpacity = 0.5;
    qreal FOffset = 0;
    qreal FLength = 0.5;
};
