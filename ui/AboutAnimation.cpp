#include "ui/AboutAnimation.h"

#include <QEasingCurve>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QtMath>

#include <algorithm>

namespace {

constexpr qreal kFarDepth = 500;
constexpr int kRecedeMs = 1000; // and as long again to come back
constexpr int kTurnMs = 2 * kRecedeMs;

QPropertyAnimation* MakeAnimation(QObject* target, const char* property, qreal from, qreal to, int ms,
                                  QEasingCurve::Type curve) {
    auto* animation = new QPropertyAnimation(target, property);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

TAboutAnimation::TAboutAnimation(QWidget* content, const QColor& background, QWidget* parent)
    : QWidget(parent), FContent(content), FBackground(background),
      FTimeline(new QParallelAnimationGroup(this)) {
    hide();

    auto* depth = new QSequentialAnimationGroup;
    depth->addAnimation(MakeAnimation(this, "Depth", 0, kFarDepth, kRecedeMs, QEasingCurve::Linear));
    depth->addAnimation(MakeAnimation(this, "Depth", kFarDepth, 0, kRecedeMs, QEasingCurve::Linear));
    FTimeline->addAnimation(depth);
    FTimeline->addAnimation(MakeAnimation(this, "RotationAngleX", 0, 360, kTurnMs, QEasingCurve::InOutBack));
    connect(FTimeline, &QAbstractAnimation::finished, this, &TAboutAnimation::Stop);
}

void TAboutAnimation::Play() {
    Stop();
    FPicture = PictureOfContent();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    FTimeline->start();
}

void TAboutAnimation::Stop() {
    FTimeline->stop();
    hide();
    FPicture = QPixmap();
    FDepth = 0;
    FRotationAngleX = 0;
}

QPixmap TAboutAnimation::PictureOfContent() const {
    // At the device pixel ratio, so that the picture is as sharp as the content itself.
    const qreal ratio = FContent->devicePixelRatioF();
    QPixmap picture(FContent->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // The controls only, without the window background that grab() would put behind them: the fill must
    // show around the turning picture and between its lines.
    FContent->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

bool TAboutAnimation::IsPlaying() const {
    return FTimeline->state() != QAbstractAnimation::Stopped;
}

QAbstractAnimation* TAboutAnimation::Timeline() const {
    return FTimeline;
}

void TAboutAnimation::SetDepth(qreal value) {
    FDepth = value;
    update();
}

void TAboutAnimation::SetRotationAngleX(qreal value) {
    FRotationAngleX = value;
    update();
}

QTransform TAboutAnimation::Projection(const QRectF& rect, qreal depth, qreal angleX) {
    // The camera stands about the picture's size in front of the screen: near enough for the turn to
    // look three-dimensional, far enough that no turned edge comes close to it.
    const qreal camera = std::max(rect.width(), rect.height());
    const qreal angle = qDegreesToRadians(angleX);
    // In coordinates centred on the picture, a point (x, y) turns to (x, y cos a, -y sin a) (the top
    // edge goes away first) and moves `depth` further away; dividing by its distance from the camera,
    // relative to the screen's, projects it. As a projective matrix (Qt multiplies row vectors):
    const QTransform perspective(1, 0, 0,                               //
                                 0, qCos(angle), -qSin(angle) / camera, //
                                 0, 0, 1 + depth / camera);
    const QPointF centre = rect.center();
    return QTransform::fromTranslate(-centre.x(), -centre.y()) * perspective *
           QTransform::fromTranslate(centre.x(), centre.y());
}

void TAboutAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Opaque, so that the content below stays covered.
    painter.fillRect(rect(), FBackground);
    if (FPicture.isNull()) return;
    const QRectF place = FContent->geometry();
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    painter.setTransform(Projection(place, FDepth, FRotationAngleX));
    painter.drawPixmap(place.topLeft(), FPicture);
}
