// tl::expected<T, E>: either a value of T or an error of E (T may be void). The part of the interface that
// parameter validators and their callers use: construction from a value or from tl::make_unexpected(error),
// has_value / operator bool, value (throws bad_expected_access on an error), operator* / ->, error, value_or.
#ifndef TL_EXPECTED__EXPECTED_HPP_
#define TL_EXPECTED__EXPECTED_HPP_

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace tl
{

// Marks a value as an error, so expected's constructors can tell an error apart from a value of T.
// It cannot be default-constructed.
template<class E>
class unexpected
{
public:
  unexpected() = delete;
  constexpr explicit unexpected(const E & e) : value_(e) {}
  constexpr explicit unexpected(E && e) : value_(std::move(e)) {}

  constexpr const E & value() const & {return value_;}
  constexpr E & value() & {return value_;}
  // The rvalue overload moves the error out; expected's constructor from an rvalue unexpected uses
  // it.
  constexpr E && value() && {return std::move(value_);}

private:
  E value_;
};

// The argument type is decayed. make_unexpected("text") gives unexpected<const char *>, which then
// builds expected<void, std::string> through the converting constructor.
template<class E>
unexpected<typename std::decay<E>::type> make_unexpected(E && e)
{
  return unexpected<typename std::decay<E>::type>(std::forward<E>(e));
}

// Carries its own copy of the error, so the error survives the expected that threw.
template<class E>
class bad_expected_access : public std::exception
{
public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const char * what() const noexcept override {return "Bad expected access";}
  const E & error() const & {return error_;}

private:
  E error_;
};

template<class T, class E>
class expected
{
public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // A default-constructed expected holds a value-initialised T, not an error.
  constexpr expected() : storage_(std::in_place_index<0>) {}

  // Excludes expected itself, so copies and moves still use the implicit constructors.
  template<class U = T, typename std::enable_if<std::is_convertible<U &&, T>::value &&
    !std::is_same<typename std::decay<U>::type, expected>::value>::type * = nullptr>
  constexpr expected(U && v) : storage_(std::in_place_index<0>, std::forward<U>(v)) {}

  template<class G, typename std::enable_if<std::is_convertible<const G &, E>::value>::type * = nullptr>
  constexpr expected(const unexpected<G> & e) : storage_(std::in_place_index<1>, e.value()) {}

  template<class G, typename std::enable_if<std::is_convertible<G &&, E>::value>::type * = nullptr>
  constexpr expected(unexpected<G> && e) : storage_(std::in_place_index<1>, std::move(e).value()) {}

  constexpr bool has_value() const noexcept {return storage_.index() == 0;}
  constexpr explicit operator bool() const noexcept {return has_value();}

  // Each value() overload checks first and throws bad_expected_access carrying a copy of the
  // error.
  T & value() &
  {
    check();
    return std::get<0>(storage_);
  }
  const T & value() const &
  {
    check();
    return std::get<0>(storage_);
  }
  T && value() &&
  {
    check();
    return std::move(std::get<0>(storage_));
  }

  // These do not check; the caller must test has_value first.
  T & operator*() & {return std::get<0>(storage_);}
  const T & operator*() const & {return std::get<0>(storage_);}
  T * operator->() {return &std::get<0>(storage_);}
  const T * operator->() const {return &std::get<0>(storage_);}

  // Precondition: an error is held. Otherwise std::get throws std::bad_variant_access.
  const E & error() const & {return std::get<1>(storage_);}
  E & error() & {return std::get<1>(storage_);}

  template<class U>
  T value_or(U && fallback) const &
  {
    // Copies the held value, or converts the fallback to T.
    return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }

private:
  void check() const
  {
    if (!has_value()) {
      throw bad_expected_access<E>(std::get<1>(storage_));
    }
  }

  // Index 0 holds the value and index 1 the error. Selection is by index, not by type, so T and E
  // may be the same type.
  std::variant<T, E> storage_;
};

template<class E>
class expected<void, E>
{
public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // A success still default-constructs error_, so E must be default-constructible.
  constexpr expected() : has_value_(true), error_() {}

  template<class G, typename std::enable_if<std::is_convertible<const G &, E>::value>::type * = nullptr>
  constexpr expected(const unexpected<G> & e) : has_value_(false), error_(e.value()) {}

  template<class G, typename std::enable_if<std::is_convertible<G &&, E>::value>::type * = nullptr>
  constexpr expected(unexpected<G> && e) : has_value_(false), error_(std::move(e).value()) {}

  constexpr bool has_value() const noexcept {return has_value_;}
  constexpr explicit operator bool() const noexcept {return has_value_;}

  // Returns nothing; it only throws when an error is held.
  void value() const
  {
    if (!has_value_) {
      throw bad_expected_access<E>(error_);
    }
  }

  const E & error() const & {return error_;}
  E & error() & {return error_;}

private:
  bool has_value_;
  E error_;
};

}  // namespace tl

#endif  // TL_EXPECTED__EXPECTED_HPP_
