#ifndef TOLLIVAR_CORE_H
#define TOLLIVAR_CORE_H

// The group statistics of correspondence meshes in one include: mesh list and mesh input,
// permutation MANCOVA, surface properties and result writers, correlations and corrections.
//
// Typical use:
//   tollivar::MeshList list;   tollivar::load_MeshList_file(file, K, G, list, false);
//   tollivar::MeshData meshes; tollivar::load_Meshes(false, list, K, meshes);
//   tollivar::SurfaceProperties surface; tollivar::compute_SurfaceProperties(list, meshes, surface);
//   tollivar::PermutationSource source; tollivar::MancovaResult result;
//   tollivar::doMANCOVATesting(options, list, meshes, source, result);
// Conditions that end a run are printed and thrown as tollivar::Abort(status).

#include "TollivarCorrelation.h"
#include "TollivarMancova.h"
#include "TollivarMeshList.h"
#include "TollivarSurface.h"

namespace tollivar
{

// The module description that Tollivar prints for "--xml".
const char* GetXMLModuleDescription();

// The module's one-sentence description, its version and its contributor text (set by the build).
const char* ModuleDescriptionSentence();
const char* ModuleVersion();
const char* ModuleContributor();

} // namespace tollivar

#endif
