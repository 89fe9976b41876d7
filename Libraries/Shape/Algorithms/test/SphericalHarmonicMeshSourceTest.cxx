#include "SphericalHarmonicMeshSource.h"
#include <gtest/gtest.h>
TEST(SphericalHarmonicMeshSource, Placeholder) { tarnwick::SphericalHarmonicMeshSource::New(); }
