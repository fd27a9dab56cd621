/*
 * Builds one effect object from a loaded module and forwards each frame's three calls to it,
 * always with the same host objects. The first Create registers the module and passes the
 * registration to the second. The second rejects a registration without a class id, asks the
 * module's CreateEffect for an object, takes one reference, initializes it and then hands it the
 * parameter set and factory. Begin, Process and End need a live effect, so they must not run after
 * ReleaseEffect; the destructor releases at most once.
 */
#include "effect_instance.h"

#include <utility>

namespace lumov::host {

std::unique_ptr<EffectInstance> EffectInstance::Create(std::shared_ptr<const PluginModule> module,
                                                       std::string* error) {
  auto registration = module->Register(error);
  if (!registration) return nullptr;
  // The registration is moved out of the optional, so the second Create owns it from here on.
  return Create(std::move(module), std::move(*registration), error);
}

std::unique_ptr<EffectInstance> EffectInstance::Create(std::shared_ptr<const PluginModule> module,
                                                       EffectRegistration registration,
                                                       std::string* error) {
  if (!registration.classId) {
    if (error != nullptr) *error = module->Path() + ": the module registered no class id";
    return nullptr;
  }
  std::unique_ptr<EffectInstance> instance(
      new EffectInstance(std::move(module), std::move(registration)));
  // The class id pointer points into the instance's own registration, not into the moved-from
  // argument.
  instance->effect = instance->module->CreateEffect()(&*instance->registration.classId);
  if (instance->effect == nullptr) {
    if (error != nullptr) *error = instance->module->Path() + ": createEffect made no object";
    // Returning here destroys the instance; because effect is still null, the destructor releases
    // nothing.
    return nullptr;
  }
  // This is the single reference that ReleaseEffect later drops. Initialize and
  // AllocateParameterSet run only after it is taken.
  instance->effect->AddRef();
  instance->effect->Initialize();
  instance->effect->AllocateParameterSet(instance->parameters.get(),
                                         instance->parameterFactory.get());
  return instance;
}

EffectInstance::EffectInstance(std::shared_ptr<const PluginModule> module,
                               EffectRegistration registration)
    : module(std::move(module)),
      registration(std::move(registration)),
      parameters(New<ParameterSet>()),
      parameterFactory(New<ParameterFactory>()),
      imageFactory(New<ImageFactory>()),
      position(New<FramePosition>()),
      input(New<ImageHolder>()),
      output(New<ImageHolder>()) {
  // The input list reads through this object's own one-slot array, so its holder pointer is valid
  // only while this object lives.
  inputHolders[0] = input.get();
  inputs.holders = inputHolders;
}

EffectInstance::~EffectInstance() {
  ReleaseEffect();
}

int32_t EffectInstance::ReleaseEffect() {
  if (effect == nullptr) return 0;
  // std::exchange nulls the member before Release runs. A second call, or the destructor after an
  // early release, then returns 0 instead of releasing again.
  return std::exchange(effect, nullptr)->Release();
}

int32_t EffectInstance::Begin() {
  // This dereferences effect unchecked: it requires a successful Create and no earlier
  // ReleaseEffect.
  return effect->ProcessBegin(output.get(), &inputs, parameters.get(), position.get(),
                              imageFactory.get());
}

int32_t EffectInstance::Process() {
  return effect->Process(output.get(), &inputs, parameters.get(), position.get(),
                         imageFactory.get());
}

int32_t EffectInstance::End() {
  return effect->ProcessEnd(output.get(), &inputs, parameters.get(), position.get(),
                            imageFactory.get());
}

}  // namespace lumov::host
