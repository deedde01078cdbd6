#pragma once

// The blurred drop shadow of a rounded rectangle, painted for QML.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace kelvaro {

// Paints the blurred drop shadow of a rounded rectangle: the rectangle of the item less
// `margin` on every side, moved by the offset and blurred like a CSS box shadow (a Gaussian of
// half the blur length, made of three box blurs). The picture is kept until a property or the
// size changes. Qt's Canvas can blur a shadow too, but takes seconds on the software renderer.
class ShadowPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color MEMBER color_ WRITE set_color)
  Q_PROPERTY(qreal radius MEMBER radius_ WRITE set_radius)
  Q_PROPERTY(qreal offset_x MEMBER offset_x_ WRITE set_offset_x)
  Q_PROPERTY(qreal offset_y MEMBER offset_y_ WRITE set_offset_y)
  Q_PROPERTY(qreal blur MEMBER blur_ WRITE set_blur)
  Q_PROPERTY(qreal margin MEMBER margin_ WRITE set_margin)

 public:
  explicit ShadowPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  void set_color(const QColor& color) { change(color_, color); }
  void set_radius(qreal radius) { change(radius_, radius); }
  void set_offset_x(qreal offset) { change(offset_x_, offset); }
  void set_offset_y(qreal offset) { change(offset_y_, offset); }
  void set_blur(qreal blur) { change(blur_, blur); }
  void set_margin(qreal margin) { change(margin_, margin); }

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  template <class T>
  void change(T& field, const T& value) {
    if (field == value) return;
    field = value;
    cached_ = QImage();
    update();
  }

  QColor color_ = QColor(0, 0, 0, 0x80);
  qreal radius_ = 0;
  qreal offset_x_ = 0;
  qreal offset_y_ = 0;
  qreal blur_ = 0;
  qreal margin_ = 0;
  QImage cached_;
};

// Blurs the alpha channel of an ARGB32-premultiplied image in place with three box blurs that
// together approximate a Gaussian of the given standard deviation.
void blur_alpha(QImage& image, double sigma);

}  // namespace kelvaro
