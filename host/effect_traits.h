// What a host does differently for an effect, which the effect's interfaces do not say: known by
// the effect's class id, and looked up once, when the effect is loaded.
#pragma once

#include "registration.h"

namespace lumov::host {

struct EffectTraits {
  // Shows the clip backwards: it reads its frames out of order and covers its input with the one it
  // shows, its sound plays backwards, and chapters, which would run backwards, are left out.
  bool playsBackwards = false;
};

EffectTraits TraitsOf(const EffectRegistration& registration);

}  // namespace lumov::host
