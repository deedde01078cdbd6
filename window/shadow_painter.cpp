#include "window/shadow_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QPainterPath>

namespace kelvaro {
namespace {

// One box blur of radius r along a line of n values, read and written with a stride.
void box_line(uchar* data, int n, int stride, int r, std::vector<int>& line) {
  line.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = data[i * stride];
  const int width = 2 * r + 1;
  int sum = 0;
  // Values outside the line count as 0 (transparent).
  for (int i = 0; i <= r && i < n; ++i) sum += line[static_cast<std::size_t>(i)];
  for (int i = 0; i < n; ++i) {
    data[i * stride] = static_cast<uchar>((sum + width / 2) / width);
    const int add = i + r + 1;
    const int drop = i - r;
    if (add < n) sum += line[static_cast<std::size_t>(add)];
    if (drop >= 0) sum -= line[static_cast<std::size_t>(drop)];
  }
}

}  // namespace

void blur_alpha(QImage& image, double sigma) {
  if (sigma <= 0 || image.isNull()) return;
  // Box widths for three passes (Kovesi's rule).
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) /
                              (-4.0 * lower - 4.0));
  const int w = image.width();
  const int h = image.height();
  // The alpha byte of each ARGB32 pixel (little endian: the fourth byte).
  uchar* alpha = image.bits() + 3;
  const int row_stride = static_cast<int>(image.bytesPerLine());
  std::vector<int> line;
  for (int pass = 0; pass < 3; ++pass) {
    const int r = ((pass < m ? lower : upper) - 1) / 2;
    for (int y = 0; y < h; ++y) box_line(alpha + y * row_stride, w, 4, r, line);
    for (int x = 0; x < w; ++x) box_line(alpha + x * 4, h, row_stride, r, line);
  }
}

ShadowPainter::ShadowPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ShadowPainter::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  if (new_geometry.size() != old_geometry.size()) cached_ = QImage();
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
}

void ShadowPainter::paint(QPainter* painter) {
  const QSize size(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
  if (size.isEmpty()) return;
  if (cached_.size() != size) {
    // A shape mask in the alpha channel, blurred, then tinted with the colour.
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
      QPainter shape(&mask);
      shape.setRenderHint(QPainter::Antialiasing);
      shape.setPen(Qt::NoPen);
      shape.setBrush(Qt::black);
      shape.drawRoundedRect(QRectF(margin_ + offset_x_, margin_ + offset_y_, width() - 2 * margin_,
                                   height() - 2 * margin_),
                            radius_, radius_);
    }
    blur_alpha(mask, blur_ / 2);
    QPainter tint(&mask);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(mask.rect(), color_);
    tint.end();
    cached_ = std::move(mask);
  }
  painter->drawImage(0, 0, cached_);
}

}  // namespace kelvaro
