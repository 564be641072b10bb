// Ordering loaned interfaces by name, and the semantic component's names and value reads.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_interface/helpers.hpp"
#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "semantic_components/semantic_component_interface.hpp"

namespace
{

using hardware_interface::LoanedStateInterface;
using hardware_interface::StateInterface;

// Owns the values and the handles the loans refer to.
struct Loans
{
  using Names = std::vector<std::pair<std::string, std::string>>;
  explicit Loans(const Names & names)
  {
    // Reserving first keeps values and handles from reallocating. The pointers given to the
    // handles and the handles the loans are made from keep their addresses.
    values.reserve(names.size());
    handles.reserve(names.size());
    for (const auto & name : names) {
      // Each value is its index plus 0.5: the first interface reads 0.5, the second 1.5, and so
      // on.
      values.push_back(static_cast<double>(values.size()) + 0.5);
      handles.emplace_back(name.first, name.second, &values.back());
    }
    // Loans are made in a second pass, once every handle is in place.
    for (auto & handle : handles) {
      loans.emplace_back(handle);
    }
  }
  std::vector<double> values;
  std::vector<StateInterface> handles;
  std::vector<LoanedStateInterface> loans;
};

// Lists full names in the order the helper appended them, to compare with expected_names.
std::vector<std::string> names_of(const std::vector<std::reference_wrapper<LoanedStateInterface>> & ordered)
{
  std::vector<std::string> names;
  for (const auto & interface : ordered) {
    names.push_back(interface.get().get_name());
  }
  return names;
}

// expected_result is the helper's return value; expected_names is what it appended.
struct OrderCase
{
  const char * name;
  std::vector<std::string> ordered_names;
  std::string interface_type;
  bool expected_result;
  std::vector<std::string> expected_names;
};

class OrderedInterfaces : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderedInterfaces, FollowTheNamesGiven)
{
  const auto & c = GetParam();
  Loans loans(Loans::Names{{"j1", "position"}, {"j1", "velocity"}, {"j2", "position"}, {"j2", "velocity"}});
  std::vector<std::reference_wrapper<LoanedStateInterface>> ordered;
  EXPECT_EQ(controller_interface::get_ordered_interfaces(loans.loans, c.ordered_names, c.interface_type, ordered),
    c.expected_result);
  EXPECT_EQ(names_of(ordered), c.expected_names);
}

// The cases cover a joint prefix plus type, full names with an empty type, and a missing j3 that
// leaves one match and false. The last is a bare prefix with no type, which equals no full name.
INSTANTIATE_TEST_SUITE_P(Helpers, OrderedInterfaces, ::testing::Values(
  OrderCase{"by_joint_and_type", {"j2", "j1"}, "position", true, {"j2/position", "j1/position"}},
  OrderCase{"by_full_name", {"j2/velocity", "j1/position"}, "", true, {"j2/velocity", "j1/position"}},
  OrderCase{"missing_name", {"j1", "j3"}, "velocity", false, {"j1/velocity"}},
  OrderCase{"prefix_without_type_matches_nothing", {"j1"}, "", false, {}}),
  [](const ::testing::TestParamInfo<OrderCase> & info) {return std::string(info.param.name);});

TEST(Helpers, OutputIsAppendedToNotCleared)
{
  Loans loans(Loans::Names{{"j1", "position"}});
  std::vector<std::reference_wrapper<LoanedStateInterface>> ordered;
  EXPECT_TRUE(controller_interface::get_ordered_interfaces(loans.loans, {"j1"}, "position", ordered));
  // The second call appends a second j1/position, so the output holds 2 entries for 1 name and the
  // count check fails.
  EXPECT_FALSE(controller_interface::get_ordered_interfaces(loans.loans, {"j1"}, "position", ordered));
  EXPECT_EQ(ordered.size(), 2u);
  EXPECT_TRUE(controller_interface::interface_list_contains_interface_type({"position", "effort"}, "effort"));
  EXPECT_FALSE(controller_interface::interface_list_contains_interface_type({"position"}, "velocity"));
}

struct NoMessage {};
using Component = semantic_components::SemanticComponentInterface<NoMessage>;

TEST(SemanticComponent, NamesCountFromOneAndValuesNeedExactCapacity)
{
  // Size 3 reserves three entries, from which the names imu/1 to imu/3 are made.
  Component component("imu", 3);
  EXPECT_EQ(component.get_state_interface_names(), (std::vector<std::string>{"imu/1", "imu/2", "imu/3"}));
  EXPECT_EQ(component.get_state_interface_names().size(), 3u);  // made once

  // The loans come in another order and include a foreign interface; assignment picks and orders
  // them by the component's names.
  Loans loans(Loans::Names{{"imu", "3"}, {"other", "1"}, {"imu", "1"}, {"imu", "2"}});
  EXPECT_TRUE(component.assign_loaned_state_interfaces(loans.loans));

  // A capacity of 2 differs from the three interfaces, so nothing is read or appended.
  std::vector<double> too_small;
  too_small.reserve(2);
  EXPECT_FALSE(component.get_values(too_small));
  std::vector<double> values;
  values.reserve(3);
  EXPECT_TRUE(component.get_values(values));
  // imu/1 is the third loan (2.5), imu/2 the fourth (3.5), and imu/3 the first (0.5).
  EXPECT_EQ(values, (std::vector<double>{2.5, 3.5, 0.5}));  // in name order, appended
  NoMessage message;
  EXPECT_FALSE(component.get_values_as_message(message));

  // Release drops the interface references but keeps the generated names.
  component.release_interfaces();
  std::vector<double> none;
  EXPECT_TRUE(component.get_values(none));  // no interfaces, zero capacity
  EXPECT_TRUE(none.empty());

  // Without a size nothing is reserved, so no names are made.
  Component unsized("bare");
  EXPECT_TRUE(unsized.get_state_interface_names().empty());
}

}  // namespace
