// Small algorithms over whole containers, used by the parameter validators.
#ifndef RSL__ALGORITHM_HPP_
#define RSL__ALGORITHM_HPP_

#include <algorithm>
#include <iterator>
#include <set>

namespace rsl
{

// True if the container holds an element equal to value.
template<typename Collection, typename ValueType>
bool contains(Collection const & collection, ValueType const & value)
{
  return std::find(std::cbegin(collection), std::cend(collection), value) != std::cend(collection);
}

// True if no two elements of the container are equal.
template<typename Collection>
bool is_unique(Collection const & collection)
{
  using Value = typename Collection::value_type;
  std::set<Value> seen;
  for (auto const & element : collection) {
    if (!seen.insert(element).second) {
      return false;
    }
  }
  return true;
}

}  // namespace rsl

#endif  // RSL__ALGORITHM_HPP_
