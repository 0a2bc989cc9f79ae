/*
 * Gives each build-lag basis its lower-case name; a value outside the enumeration falls back to
 * "exact".
 */
#include "mirel/snapshot.h"

namespace mirel {

std::string_view build_lag_basis_name(BuildLagBasis basis) {
  switch (basis) {
    case BuildLagBasis::Exact:
      return "exact";
    case BuildLagBasis::Branched:
      return "branched";
    case BuildLagBasis::ByDate:
      return "by_date";
  }
  return "exact";
}

}  // namespace mirel
