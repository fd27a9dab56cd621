/*
 * Creates the host's parameters through its factory and reads their frame values back, with every
 * interface pointer held in a ComRef. A declaration goes from create, name and index through the
 * kind's own setup (range limits or choice labels) to the current and default values, and then to
 * the set. The first failing host code is returned before the parameter is added. A read fetches
 * the parameter by index, asks it for its kind's value interface and copies the value out only on
 * success. DeclareParameter turns one table row into the matching builder call.
 */
#include "parameters.h"

#include "com_ref.h"

namespace lumov {
namespace {

// Sets the current and the default value of a new parameter and adds it to the set. The value
// objects are released before the parameter, which the caller holds.
template <class ValueInterface, class T>
int32_t SetValuesAndAdd(IParameterSet* set, IParameter* parameter, T defaultValue) {
  ComRef<ValueInterface> value;
  int32_t result = parameter->GetValueObject(&ValueInterface::kIid, value.PutVoid());
  if (result != kResultOk) return result;
  value->SetValue(defaultValue);
  ComRef<ValueInterface> defaults;
  result = parameter->GetDefaultObject(&ValueInterface::kIid, defaults.PutVoid());
  if (result != kResultOk) return result;
  defaults->SetValue(defaultValue);
  // The set's own code is returned, so success also needs the host to accept the parameter.
  return set->AddParameter(parameter);
}

template <class RangeInterface, class ValueInterface, class T>
int32_t AddRangedParameter(IParameterSet* set, IParameterFactory* factory, ParameterKind kind,
                           const char16_t* name, int32_t index, T defaultValue, T step, T minimum,
                           T maximum, T secondaryMinimum, T secondaryMaximum) {
  // A missing set or factory, or a failed creation, gives kParameterNotDeclared rather than a host
  // code.
  if (set == nullptr || factory == nullptr) return kParameterNotDeclared;
  ComRef<IParameter> parameter;
  if (factory->CreateParameter(int32_t(kind), &IParameter::kIid, parameter.Put()) != kResultOk)
    return kParameterNotDeclared;
  parameter->SetName(name);
  parameter->SetIndex(index);
  int32_t result = kResultOk;
  const ComRef<RangeInterface> range = parameter.template QueryAs<RangeInterface>(&result);
  // QueryAs reports the host's code through result; on failure the range is never touched and
  // nothing is added.
  if (result != kResultOk) return result;
  range->SetStep(step);
  range->SetMinimum(minimum);
  range->SetMaximum(maximum);
  // The secondary minimum alone decides whether both secondary limits follow the main ones.
  const bool followMain = secondaryMinimum == T(-1);
  range->SetSecondaryMinimum(followMain ? minimum : secondaryMinimum);
  range->SetSecondaryMaximum(followMain ? maximum : secondaryMaximum);
  return SetValuesAndAdd<ValueInterface>(set, parameter.get(), defaultValue);
}

template <class ValueInterface, class T>
int32_t ReadValue(IParameterSet* context, int32_t index, T* output) {
  ComRef<IParameter> parameter;
  int32_t result = context->GetParameter(index, &IParameter::kIid, parameter.Put());
  if (result != kResultOk) return result;
  ComRef<ValueInterface> value;
  result = parameter->GetValueObject(&ValueInterface::kIid, value.PutVoid());
  // On failure the output keeps whatever the caller put there.
  if (result == kResultOk) *output = value->GetValue();
  return result;
}

}  // namespace

int32_t ParameterBuilder::AddChoiceParameter(const char16_t* name, int32_t index,
                                             int32_t defaultIndex, int32_t count,
                                             const std::vector<const char16_t*>* labels) {
  if (set == nullptr || factory == nullptr) return kParameterNotDeclared;
  ComRef<IParameter> parameter;
  if (factory->CreateParameter(int32_t(ParameterKind::Choice), &IParameter::kIid,
                               parameter.Put()) != kResultOk)
    return kParameterNotDeclared;
  parameter->SetName(name);
  parameter->SetIndex(index);
  // A count of 0 skips the choice list entirely, so any labels are ignored.
  if (count != 0) {
    int32_t result = kResultOk;
    const ComRef<IChoiceList> list = parameter.QueryAs<IChoiceList>(&result);
    if (result != kResultOk) return result;
    list->SetCount(count);
    if (labels != nullptr) {
      // More labels than entries is refused before any label is set, and fewer leave the later
      // entries without a label from here. Widening both sides to int64_t keeps a negative count
      // from turning huge in an unsigned comparison: count -1 with any label list, even an empty
      // one, is refused.
      if (int64_t(labels->size()) > int64_t(count)) return kParameterNotDeclared;
      for (size_t i = 0; i < labels->size(); ++i) list->SetLabel(int32_t(i), (*labels)[i]);
    }
  }
  // The default of a choice is an entry index, stored through the choice value interface.
  return SetValuesAndAdd<IChoiceValue>(set, parameter.get(), defaultIndex);
}

int32_t ParameterBuilder::AddDoubleParameter(const char16_t* name, int32_t index,
                                             double defaultValue, double step, double minimum,
                                             double maximum, double secondaryMinimum,
                                             double secondaryMaximum) {
  return AddRangedParameter<IDoubleRange, IDoubleValue>(set, factory, ParameterKind::Real, name,
                                                        index, defaultValue, step, minimum, maximum,
                                                        secondaryMinimum, secondaryMaximum);
}

int32_t ParameterBuilder::AddIntegerParameter(const char16_t* name, int32_t index,
                                              int32_t defaultValue, int32_t step, int32_t minimum,
                                              int32_t maximum, int32_t secondaryMinimum,
                                              int32_t secondaryMaximum) {
  return AddRangedParameter<IIntegerRange, IIntegerValue>(
      set, factory, ParameterKind::Integer, name, index, defaultValue, step, minimum, maximum,
      secondaryMinimum, secondaryMaximum);
}

int32_t ParameterBuilder::AddBooleanParameter(const char16_t* name, int32_t index,
                                              int32_t defaultValue) {
  if (set == nullptr || factory == nullptr) return kParameterNotDeclared;
  ComRef<IParameter> parameter;
  if (factory->CreateParameter(int32_t(ParameterKind::OnOff), &IParameter::kIid, parameter.Put()) !=
      kResultOk)
    return kParameterNotDeclared;
  parameter->SetName(name);
  parameter->SetIndex(index);
  return SetValuesAndAdd<IBooleanValue>(set, parameter.get(), defaultValue);
}

void DeclareParameter(ParameterBuilder& builder, int32_t index, const char16_t* label,
                      ParameterKind kind, double minimum, double maximum, double defaultValue,
                      double step, std::initializer_list<const char16_t*> choices) {
  switch (kind) {
    case ParameterKind::Real:
      // Secondary limits of -1 make both follow the main minimum and maximum.
      builder.AddDoubleParameter(label, index, defaultValue, step, minimum, maximum, -1.0, -1.0);
      break;
    case ParameterKind::Integer:
      // The conversions to int32_t truncate toward zero: a default of 2.7 becomes 2, a step of 0.5
      // becomes 0.
      builder.AddIntegerParameter(label, index, int32_t(defaultValue), int32_t(step),
                                  int32_t(minimum), int32_t(maximum), -1, -1);
      break;
    case ParameterKind::OnOff:
      builder.AddBooleanParameter(label, index, int32_t(defaultValue));
      break;
    case ParameterKind::Choice: {
      // The count is the number of labels, so a row without choices gives count 0 and no list is
      // set up.
      const std::vector<const char16_t*> labels(choices);
      builder.AddChoiceParameter(label, index, int32_t(defaultValue), int32_t(labels.size()),
                                 &labels);
      break;
    }
  }
}

int32_t ReadChoice(IParameterSet* context, int32_t index, int32_t* value) {
  return ReadValue<IChoiceValue>(context, index, value);
}

int32_t ReadInteger(IParameterSet* context, int32_t index, int32_t* value) {
  return ReadValue<IIntegerValue>(context, index, value);
}

int32_t ReadDouble(IParameterSet* context, int32_t index, double* value) {
  return ReadValue<IDoubleValue>(context, index, value);
}

int32_t ReadBoolean(IParameterSet* context, int32_t index, bool* value) {
  int32_t answer = 0;
  const int32_t result = ReadValue<IBooleanValue>(context, index, &answer);
  // Only the low byte decides: an answer of 0x100 reads as false, 0x101 as true.
  if (result == kResultOk) *value = (answer & 0xFF) != 0;
  return result;
}

}  // namespace lumov
