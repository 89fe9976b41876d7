#include "SphericalHarmonicSpatialObject.h"
#include <gtest/gtest.h>
TEST(SphericalHarmonicSpatialObject, Placeholder) { tarnwick::SphericalHarmonicSpatialObject::New(); }
