/*
 * Derives the host-side traits of an effect by comparing its registered class id with fixed ones.
 */
#include "effect_traits.h"

namespace lumov::host {
namespace {

constexpr GUID kReverseClass = "{79FB05E4-D87E-41F2-AB96-966343AD58E5}"_guid;

}  // namespace

EffectTraits TraitsOf(const EffectRegistration& registration) {
  EffectTraits traits;
  // A registration without a class id gets every trait false.
  traits.playsBackwards = registration.classId && *registration.classId == kReverseClass;
  return traits;
}

}  // namespace lumov::host
