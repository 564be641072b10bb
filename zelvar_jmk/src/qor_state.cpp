/*
 * Defines the "General" category for QorSt values, a single shared object that maps the four
 * general codes to short messages, and the helper that pairs a general code with that category.
 */
#include "zelvar/jmk/qor_state.hpp"

QorStateCategory::~QorStateCategory() = default;

namespace {

class QorGeneralStateCategoryImpl final : public QorStateCategory
{
public:
  ~QorGeneralStateCategoryImpl() override {}

  const char* name() const override { return "General"; }

  const char* message(int code) const override
  {
    switch (code) {
      case QOR_OK:
        return "OK";
      case QOR_WARNING:
        return "Warning";
      case QOR_FAULT:
        return "Fault";
      case QOR_CRITICAL_FAULT:
        return "Critical fault";
      default:
        // Any other code yields "(unrecognized)" rather than a null pointer.
        return "(unrecognized)";
    }
  }
};

}  // namespace

const QorStateCategory& QorGeneralStateCategory()
{
  // Function-local static: thread-safe one-time construction on the first call.
  static const QorGeneralStateCategoryImpl category;
  return category;
}

QorSt _MakeQorState(QorGeneralState state)
{
  // Every state made here points at the same static category, so states can be compared by
  // category address.
  return QorSt{state, &QorGeneralStateCategory()};
}
