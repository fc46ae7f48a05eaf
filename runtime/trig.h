// Trigonometry in degrees, on 32-bit reals. The angle is converted with the 32-bit factor below and the
// function itself is evaluated in double precision.
#pragma once

namespace runtime {

inline constexpr float kDegToRad = 0.0174532925f;

float sind(float x);
float cosd(float x);
float tand(float x);
float asind(float x);
float acosd(float x);
float atand(float x);
// Exactly 0 when y and x are both 0.
float atan2d(float y, float x);

}  // namespace runtime
