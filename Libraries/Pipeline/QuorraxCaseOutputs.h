#ifndef SHAPE_PIPELINE_QUORRAXCASEOUTPUTS_H
#define SHAPE_PIPELINE_QUORRAXCASEOUTPUTS_H

// Names of a case's outputs as the pipeline script writes them: the case's base name followed by
// a fixed suffix, in a folder of the output directory. Shared by the recomputation, which deletes
// them, and the settings record, which finds the outputs a changed setting concerns.

namespace quorraxoutputs
{

// One expansion (Vantrope) of a case's surface, after "<base>_pp_surf" (against the template made
// from the data; the template itself in "Template") or "<base>_pp_surf_tMean" (against the mean
// template), in "Mesh/KORVEL".
constexpr const char* kExpansionSuffixes[] = { "_para.meta",          "_paraMix.txt",         "_paraPhiHalf.txt",
                                               "_paraPhi.txt",        "_paraTheta.txt",       "KORVEL.coef",
                                               "KORVEL_ellalign.coef", "KORVEL_ellalign.meta", "KORVEL.meta",
                                               "KORVEL_procalign.meta" };

// The quality-control snapshots of a case's aligned reconstruction against either template, after
// "<base>", in "Mesh/KORVEL".
constexpr const char* kSnapshotSuffixes[] = { "_pp_surfKORVEL_procalign_phi.bmp", "_pp_surfKORVEL_procalign_theta.bmp",
                                              "_pp_surf_tMeanKORVEL_procalign_phi.bmp",
                                              "_pp_surf_tMeanKORVEL_procalign_theta.bmp" };

} // namespace quorraxoutputs

#endif
