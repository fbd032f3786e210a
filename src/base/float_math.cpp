#include "base/float_math.hpp"
