/*
 * Turns the viewport's mouse events into chart signals and axis changes. Positions are mapped
 * viewport to scene to chart item, where plotArea and value mapping apply. A left press saves the
 * axis ranges and start point; each later move recomputes both ranges from that saved state, so
 * one drag never compounds.
 */
#include "operator/chart/ChartMouse.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QMouseEvent>
#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>

namespace dosiran {

namespace {

// A drag across half the plot area doubles or halves an axis's span; a
// drag far beyond the plot stops at 64 times either way, so that no span
// collapses.
double StretchFactor(double pixels, double halfSpan) {
  // Example: pixels equal to halfSpan give 2, minus halfSpan give 0.5; six half spans reach the 64
  // limit.
  return std::clamp(std::exp2(pixels / halfSpan), 1.0 / 64, 64.0);
}

}  // namespace

ChartMouse::ChartMouse(QChartView* view, QXYSeries* series, QValueAxis* x, QValueAxis* y)
    : QObject(view), view_(view), series_(series), x_(x), y_(y) {
  // Tracking delivers moves with no button held, so MovedInChart also follows hovering.
  view_->viewport()->setMouseTracking(true);
  view_->viewport()->installEventFilter(this);
}

QPointF ChartMouse::ChartPoint(QPoint viewportPosition) const {
  return view_->chart()->mapFromScene(view_->mapToScene(viewportPosition));
}

QPointF ChartMouse::ValueAt(QPoint viewportPosition) const {
  return view_->chart()->mapToValue(ChartPoint(viewportPosition), series_);
}

bool ChartMouse::InPlotArea(QPoint viewportPosition) const {
  return view_->chart()->plotArea().contains(ChartPoint(viewportPosition));
}

QPoint ChartMouse::PositionOf(QPointF value) const {
  QPointF chartPoint = view_->chart()->mapToPosition(value, series_);
  return view_->mapFromScene(view_->chart()->mapToScene(chartPoint));
}

bool ChartMouse::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      Press(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseMove:
      Move(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseButtonRelease:
      Release(static_cast<QMouseEvent*>(event));
      break;
    default:
      break;
  }
  // The base returns false, so the view still gets every event.
  return QObject::eventFilter(watched, event);
}

void ChartMouse::Press(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    leftDown_ = true;
    // All of DragTo works from this snapshot, not from the current axes.
    drag_ = {ChartPoint(at), ValueAt(at), x_->min(), x_->max(), y_->min(), y_->max(), false};
  }
  emit Pressed(event->button(), event->globalPosition().toPoint());
}

void ChartMouse::Move(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (leftDown_ && action_ != maNone) {
    const QPointF point = ChartPoint(at);
    // Movement under the platform's drag distance keeps the gesture a click.
    if (!drag_.moved && (point - drag_.start).manhattanLength() >= QApplication::startDragDistance()) {
      drag_.moved = true;
    }
    if (drag_.moved) DragTo(point);
  }
  const QPointF value = ValueAt(at);
  emit MovedInChart(InPlotArea(at), value.x(), value.y());
}

void ChartMouse::Release(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !leftDown_) return;
  leftDown_ = false;
  // A release outside the viewport is no click.
  if (!drag_.moved && view_->viewport()->rect().contains(event->position().toPoint())) emit Clicked();
}

void ChartMouse::DragTo(QPointF chartPoint) {
  const QRectF plot = view_->chart()->plotArea();
  // A collapsed plot area would divide by zero below.
  if (plot.width() <= 0 || plot.height() <= 0) return;
  const double dx = chartPoint.x() - drag_.start.x();
  const double dy = chartPoint.y() - drag_.start.y();  // downwards on screen
  const double spanX = drag_.hiX - drag_.loX;
  const double spanY = drag_.hiY - drag_.loY;
  if (action_ == maPan) {
    // Content follows the mouse: with width 500 and span 1000, 50 pixels right shifts the range by
    // -100. Screen Y grows downwards, hence the opposite sign for Y.
    const double shiftX = -dx * spanX / plot.width();
    const double shiftY = dy * spanY / plot.height();
    x_->setRange(drag_.loX + shiftX, drag_.hiX + shiftX);
    y_->setRange(drag_.loY + shiftY, drag_.hiY + shiftY);
    return;
  }
  // Stretching shrinks the span shown, about the value where the drag began.
  const double fx = StretchFactor(-dx, plot.width() / 2);
  // Example: width 400, 200 pixels right gives dx 200, factor 2^-1 = 0.5, half the span.
  const double fy = StretchFactor(dy, plot.height() / 2);
  const QPointF a = drag_.anchor;
  // Both distances from the anchor scale alike, so the anchor keeps its place: range 0 to 100,
  // anchor 20, factor 0.5 gives 10 to 60.
  x_->setRange(a.x() - (a.x() - drag_.loX) * fx, a.x() + (drag_.hiX - a.x()) * fx);
  y_->setRange(a.y() - (a.y() - drag_.loY) * fy, a.y() + (drag_.hiY - a.y()) * fy);
}

}  // namespace dosiran
