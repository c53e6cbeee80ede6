// The about dialog's movement: its content recedes into the screen and comes back while it turns once
// about its horizontal axis.
//
// Widgets cannot be drawn in perspective, so this widget covers the content and paints a picture of it
// through a perspective transform; the content itself stays where it is (covered, and so still
// reachable from the keyboard) and is uncovered when the movement ends or is stopped.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QTransform>
#include <QWidget>

class QAbstractAnimation;
class QParallelAnimationGroup;

class TAboutAnimation : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal Depth READ Depth WRITE SetDepth)
    Q_PROPERTY(qreal RotationAngleX READ RotationAngleX WRITE SetRotationAngleX)

  public:
    // `content` and this widget share a parent, which this widget fills with `background` while the
    // movement runs (the parent's own fill, so that it seems to show around the turning picture).
    TAboutAnimation(QWidget* content, const QColor& background, QWidget* parent);

    // Takes a fresh picture of the content and plays the movement from its start, also when it is
    // already running.
    void Play();
    // Ends the movement at once and uncovers the content.
    void Stop();
    bool IsPlaying() const;
    // The movement's clock (all its animations as one group), for those who drive it by hand.
    QAbstractAnimation* Timeline() const;

    // How far behind the screen the picture lies, in pixels.
    qreal Depth() const { return FDepth; }
    void SetDepth(qreal value);
    // How far the picture has turned about its horizontal centre line, in degrees.
    qreal RotationAngleX() const { return FRotationAngleX; }
    void SetRotationAngleX(qreal value);

    // Maps the picture of `rect` as it appears turned by `angleX` degrees about its horizontal centre
    // line and moved `depth` pixels behind the screen, seen from in front of its centre. The identity at
    // depth 0 and a whole number of turns.
    static QTransform Projection(const QRectF& rect, qreal depth, qreal angleX);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap PictureOfContent() const;

    QWidget* FContent;
    QColor FBackground;
    QPixmap FPicture;
    QParallelAnimationGroup* FTimeline;
    qreal FDepth = 0;
    qreal FRotationAngleX = 0;
};
