#ifndef CLEFTOR_VOXELBUFFER_H
#define CLEFTOR_VOXELBUFFER_H

// Routines that work in place on the raw pixel buffer of a 3-D label image.
//
// The buffer holds nx*ny*nz unsigned 16-bit values with x varying fastest, then y, then z; the
// voxel (x, y, z) is at x + nx*(y + ny*z). dims points to nx, ny, nz. Background is 0, every
// non-zero voxel belongs to the object. Face voxels are those with a coordinate at 0 or at its
// size minus 1.

// Program-wide verbose flag (Cleftor's "-v"); NoDiagConnect reports its scans when it is set.
extern int cleftorVerbose;

// Sets every face voxel to value (stored as 16 bits).
void clear_edge(unsigned short* buffer, int* dims, int value);

// Fills every background region that is not reached from the faces by one forward and one
// backward raster sweep (cavities and enclosed holes) with value. Face voxels end as 0. Voxels
// holding the outside marker (value-1 for values above 1, else value+1) count as outside and
// become 0; other values pass through unchanged.
void draw_fill_inside_image(unsigned short* buffer, int* dims, int value);

// Adds object voxels until no two object voxels of the inner volume touch along an edge only
// (diagonal neighbours in one plane with both completing voxels empty). Each added voxel takes
// the value of the voxel being visited. Corner-only contacts are left alone. Returns 1.
int NoDiagConnect(unsigned short* buffer, int* dims);

// Fills every background voxel that is not 6-connected to a background voxel on the faces with
// value, and returns how many were filled. Unlike draw_fill_inside_image it follows any path, so
// it fills true cavities only. Filling a cavity never creates an edge-only contact: every face
// neighbour of a cavity voxel is object or cavity.
long fill_enclosed_background(unsigned short* buffer, int* dims, int value);

#endif
