// Internal constants of the SDK: its version and the nominal joint stiffness rows of the robot models.
#pragma once

#include <string>
#include <vector>

namespace zelvar {
namespace jmk_impl {

// Compared with the robot server's version when a robot is constructed.
const std::string kJMKVersion = "v1.9.1";

// Refusal of a call whose checks read the data stream, which a lite instance never receives: on its empty data
// they would pass whatever the robot does. Follows the bracketed method name.
const std::string kLiteRefusal = "This function is not available to a lite instance, which receives no data stream";

}  // namespace jmk_impl

namespace jmk {

// Nominal joint stiffness per model family. Internal linkage: one copy per including unit.
const std::vector<double> kNominalKqTavin4 = {6000, 6000, 4200, 4200, 1500, 1500, 1500};
const std::vector<double> kNominalKqTavin10 = {12000, 12000, 10000, 10000, 5000, 5000, 5000};
const std::vector<double> kNominalKqHalvora = {6000, 6000, 6000};
// Same row as the Tavin4; defined after it, so initialised from it in every unit.
const std::vector<double> kNominalKqDravo = kNominalKqTavin4;

}  // namespace jmk
}  // namespace zelvar
