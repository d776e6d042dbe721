// ChartMouse: the mouse on the oscillograph's chart (RChart1, a QChartView).
//
// It reports what the chart's events report: every move with the position in
// the chart's value coordinates and whether it is inside the plot area
// (MovedInChart), every button pressed (Pressed, with the screen position)
// and a click (Clicked: the left button released over the chart without
// having dragged it). With the mouse action maPan a drag with the left
// button moves both axes with the mouse; with maZoomDrag it stretches them
// about the point where the drag began (rightwards and upwards stretch, the
// other way shrinks); maNone leaves the axes alone.
//
// Watches the view's viewport; lives as long as the view (its parent). GUI
// thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>

class QChartView;
class QMouseEvent;
class QValueAxis;
class QXYSeries;

namespace dosiran {

class ChartMouse : public QObject {
  Q_OBJECT

 public:
  enum MouseAction { maNone, maPan, maZoomDrag };

  ChartMouse(QChartView* view, QXYSeries* series, QValueAxis* x, QValueAxis* y);

  MouseAction Action() const { return action_; }
  void SetAction(MouseAction action) { action_ = action; }

  // A position of the view's viewport in the chart's value coordinates.
  QPointF ValueAt(QPoint viewportPosition) const;
  bool InPlotArea(QPoint viewportPosition) const;
  // The viewport position of a value (for tests that point at a sample).
  QPoint PositionOf(QPointF value) const;

 signals:
  void MovedInChart(bool inChart, double x, double y);
  void Pressed(Qt::MouseButton button, QPoint globalPosition);
  void Clicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Drag {
    QPointF start;   // chart coordinates
    QPointF anchor;  // value coordinates
    double loX, hiX, loY, hiY;
    bool moved = false;
  };

  QPointF ChartPoint(QPoint viewportPosition) const;
  void Press(QMouseEvent* event);
  void Move(QMouseEvent* event);
  void Release(QMouseEvent* event);
  void DragTo(QPointF chartPoint);

  QChartView* view_;
  QXYSeries* series_;
  QValueAxis* x_;
  QValueAxis* y_;
  MouseAction action_ = maNone;
  bool leftDown_ = false;
  Drag drag_{};
};

}  // namespace dosiran
