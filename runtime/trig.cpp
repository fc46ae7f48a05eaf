#include "runtime/trig.h"

#include <cmath>

namespace runtime {

namespace {
// The product is formed in single precision, as the angle arrives as a 32-bit real.
double radians(float x) {
  const float r = x * kDegToRad;
  return static_cast<double>(r);
}
float degrees(double r) {
  return static_cast<float>(r / static_cast<double>(kDegToRad));
}
}  // namespace

float sind(float x) {
  return static_cast<float>(std::sin(radians(x)));
}
float cosd(float x) {
  return static_cast<float>(std::cos(radians(x)));
}
float tand(float x) {
  return static_cast<float>(std::tan(radians(x)));
}
float asind(float x) {
  return degrees(std::asin(static_cast<double>(x)));
}
float acosd(float x) {
  return degrees(std::acos(static_cast<double>(x)));
}
float atand(float x) {
  return degrees(std::atan(static_cast<double>(x)));
}
float atan2d(float y, float x) {
  if (y == 0.0f && x == 0.0f) return 0.0f;
  return degrees(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

}  // namespace runtime
