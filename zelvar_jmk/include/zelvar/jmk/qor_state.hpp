// Status values of the SDK's inner services, the scheduler and the time utilities: an integer code together with
// the category that interprets it, in the manner of an error code and its error category.
#pragma once

// Codes of the "General" category. A code above 299999 (Fault, Critical fault) is a failure; callers that need
// full success compare with QOR_OK, so a Warning fails there.
enum QorGeneralState : int {
  QOR_OK = 100000,
  QOR_WARNING = 200000,
  QOR_FAULT = 300000,
  QOR_CRITICAL_FAULT = 400000,
};

// Interprets the codes of one family.
class QorStateCategory
{
public:
  virtual ~QorStateCategory();
  // Name of the category, a static text.
  virtual const char* name() const = 0;
  // Text for a code, a static text.
  virtual const char* message(int code) const = 0;
};

// A status: the code and the category that explains it. Owns nothing; copied by value.
struct QorSt
{
  int value;
  const QorStateCategory* category;
};

// The single "General" category object, created on first use and kept to the end of the program.
const QorStateCategory& QorGeneralStateCategory();

// Builds the status {state, &QorGeneralStateCategory()}.
QorSt _MakeQorState(QorGeneralState state);
