// Declaring an effect's parameters with the host and reading their values for a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

#include "host_interfaces.h"

namespace lumov {

enum class ParameterKind : int32_t { Real = 1, Choice = 4, OnOff = 5, Integer = 6 };

class ParameterBuilder {
 public:
  ParameterBuilder(IParameterSet* set, IParameterFactory* factory) : set(set), factory(factory) {}

  // Each returns 0 when the parameter was added, else the code of the first failure.
  int32_t AddChoiceParameter(const char16_t* name, int32_t index, int32_t defaultIndex,
                             int32_t count, const std::vector<const char16_t*>* labels);
  int32_t AddDoubleParameter(const char16_t* name, int32_t index, double defaultValue, double step,
                             double minimum, double maximum, double secondaryMinimum,
                             double secondaryMaximum);
  int32_t AddIntegerParameter(const char16_t* name, int32_t index, int32_t defaultValue,
                              int32_t step, int32_t minimum, int32_t maximum,
                              int32_t secondaryMinimum, int32_t secondaryMaximum);
  int32_t AddBooleanParameter(const char16_t* name, int32_t index, int32_t defaultValue);

 private:
  IParameterSet* set;
  IParameterFactory* factory;
};

// Where a parameter's value goes in an effect's values struct: a real fills a double, a choice or
// an integer an int32_t, an on/off a bool.
template <class Values>
using ValueField = std::variant<double Values::*, int32_t Values::*, bool Values::*>;

// The values struct of an effect without parameters.
struct NoValues {};

// One row of an effect's parameter table; the row's position is the parameter's index.
template <class Values>
struct ParameterDeclaration {
  const char16_t* label;
  ParameterKind kind;
  ValueField<Values> field;
  double minimum = 0.0;
  double maximum = 0.0;
  double defaultValue = 0.0;
  double step = 0.0;
  std::initializer_list<const char16_t*> choices = {};
};

// Whether every row's field has the type its kind's value is read into; for a static_assert on
// an effect's table.
template <class Values, size_t kRows>
consteval bool FieldsFitKinds(const ParameterDeclaration<Values> (&table)[kRows]) {
  for (const ParameterDeclaration<Values>& row : table) {
    const bool fits = row.kind == ParameterKind::Real    ? row.field.index() == 0
                      : row.kind == ParameterKind::OnOff ? row.field.index() == 2
                                                         : row.field.index() == 1;
    if (!fits) return false;
  }
  return true;
}

// Declares one parameter of a table: its row's values, without the field.
void DeclareParameter(ParameterBuilder& builder, int32_t index, const char16_t* label,
                      ParameterKind kind, double minimum, double maximum, double defaultValue,
                      double step, std::initializer_list<const char16_t*> choices);

// Declares the table's parameters in index order; a failed declaration does not stop the rest.
template <class Values>
void DeclareParameters(ParameterBuilder& builder,
                       std::span<const ParameterDeclaration<Values>> table) {
  int32_t index = 0;
  for (const ParameterDeclaration<Values>& row : table)
    DeclareParameter(builder, index++, row.label, row.kind, row.minimum, row.maximum,
                     row.defaultValue, row.step, row.choices);
}

// Readers: store the value of the context's parameter `index`, asked for through the value
// interface of the reader's kind, into `value` only on success, and return the host's code.
int32_t ReadChoice(IParameterSet* context, int32_t index, int32_t* value);
int32_t ReadInteger(IParameterSet* context, int32_t index, int32_t* value);
int32_t ReadDouble(IParameterSet* context, int32_t index, double* value);
// Only the low byte of the value object's answer counts.
int32_t ReadBoolean(IParameterSet* context, int32_t index, bool* value);

// The frame's values of every parameter in the table, read in index order into the fields the
// rows name. Each field starts at zero, so a failed read leaves it at zero; the codes are not
// looked at.
template <class Values>
Values ReadParameters(IParameterSet* context, std::span<const ParameterDeclaration<Values>> table) {
  Values values{};
  int32_t index = 0;
  for (const ParameterDeclaration<Values>& row : table) {
    if (const auto* field = std::get_if<double Values::*>(&row.field)) {
      values.*(*field) = 0.0;
      ReadDouble(context, index, &(values.*(*field)));
    } else if (const auto* field = std::get_if<bool Values::*>(&row.field)) {
      values.*(*field) = false;
      ReadBoolean(context, index, &(values.*(*field)));
    } else if (const auto* field = std::get_if<int32_t Values::*>(&row.field)) {
      values.*(*field) = 0;
      if (row.kind == ParameterKind::Choice)
        ReadChoice(context, index, &(values.*(*field)));
      else
        ReadInteger(context, index, &(values.*(*field)));
    }
    ++index;
  }
  return values;
}

}  // namespace lumov
