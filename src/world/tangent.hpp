#pragma once
// The single-precision tangent that the world rules use. The servers take slope limits from the
// FreeBSD math library's tanf (reduction and polynomial in double precision, rounded to float
// once); the platform's tanf differs from it in the last place on about 1% of inputs, which would
// move a slope limit and with it a predicted position, so the world code never calls the
// platform routine.

namespace ves::world {

// Bit-exact with FreeBSD's tanf for every float input, NaN and infinities included (both give
// NaN). Pure; no error state is touched.
float tan_f32(float x) noexcept;

}  // namespace ves::world
