// 32-bit Windows hosts call every interface operation and both exports with __stdcall. A function
// of another convention links without complaint and breaks the stack at the first call, so the
// 32-bit build checks each one at compile time. Overrides cannot differ from the interface (the
// compiler refuses that), so checking the interfaces covers the effect objects as well.
#pragma once

#include "host_interfaces.h"

#if defined(_WIN32) && !defined(_WIN64)

#include <type_traits>

namespace lumov::calling_convention {

// Any type that neither specialization below matches gives false: a function pointer of another
// convention, a member pointer of another convention, or a type that is not a function pointer at
// all.
template <class Function>
struct IsStdcall : std::false_type {};
// Matches a pointer to a free function declared __stdcall, which is the type that decltype gives
// for the address of an export such as &registerEffects.
template <class Result, class... Arguments>
struct IsStdcall<Result(__stdcall*)(Arguments...)> : std::true_type {};
// Matches a pointer to a non-static member declared __stdcall. Only plain signatures match: a
// const, noexcept or variadic member falls to the primary template and fails the check even when
// it is __stdcall.
template <class Result, class Class, class... Arguments>
struct IsStdcall<Result (__stdcall Class::*)(Arguments...)> : std::true_type {};

// A fold over && across the given addresses. For example, kAllStdcall<&Probe::Stdcall,
// &Probe::Cdecl> is false because the second type yields false_type. An empty list would give
// true.
template <auto... Functions>
inline constexpr bool kAllStdcall = (IsStdcall<decltype(Functions)>::value && ...);

// The check would pass whatever the convention if the compiler ignored it in the match.
struct Probe {
  // The three members are only declared; the checks use nothing but the types of their addresses.
  int32_t __stdcall Stdcall();
  int32_t __thiscall Thiscall();
  int32_t __cdecl Cdecl();
};
// The two negated terms fail the build if __thiscall or __cdecl ends up as the same type as
// __stdcall. The first term fails if the member specialization never matches.
static_assert(kAllStdcall<&Probe::Stdcall> && !kAllStdcall<&Probe::Thiscall> &&
              !kAllStdcall<&Probe::Cdecl>);

// Each assertion names its interface in its message, so a failure points straight at the interface
// to fix. Reserved slots are listed alongside the named operations, so every listed member's
// convention is checked, not just the ones the effects call.
static_assert(kAllStdcall<&IRootObject::QueryInterface, &IRootObject::AddRef, &IRootObject::Release,
                          &IRootObject::GetRefCount>,
              "IRootObject");
static_assert(kAllStdcall<&IEffectLoader::RegisterEffect>, "IEffectLoader");
static_assert(kAllStdcall<&IEffectDescriptor::SetName, &IEffectDescriptor::SetCategory,
                          &IEffectDescriptor::Reserved6, &IEffectDescriptor::SetVersion,
                          &IEffectDescriptor::Reserved8, &IEffectDescriptor::SetClassId,
                          &IEffectDescriptor::Reserved10, &IEffectDescriptor::Reserved11,
                          &IEffectDescriptor::AddInputs>,
              "IEffectDescriptor");
static_assert(kAllStdcall<&IDescriptorOptions::Reserved4, &IDescriptorOptions::SetOptions>,
              "IDescriptorOptions");
static_assert(kAllStdcall<&IParameterFactory::Reserved4, &IParameterFactory::Reserved5,
                          &IParameterFactory::CreateParameter>,
              "IParameterFactory");
static_assert(
    kAllStdcall<&IParameterSet::Reserved4, &IParameterSet::Reserved5, &IParameterSet::AddParameter,
                &IParameterSet::Reserved7, &IParameterSet::Reserved8, &IParameterSet::Reserved9,
                &IParameterSet::GetParameter, &IParameterSet::Reserved11,
                &IParameterSet::Reserved12, &IParameterSet::Reserved13, &IParameterSet::Reserved14,
                &IParameterSet::Reserved15, &IParameterSet::GetClipTiming>,
    "IParameterSet");
static_assert(kAllStdcall<&IParameter::Reserved4, &IParameter::Reserved5, &IParameter::SetName,
                          &IParameter::Reserved7, &IParameter::SetIndex, &IParameter::Reserved9,
                          &IParameter::Reserved10, &IParameter::GetValueObject,
                          &IParameter::GetDefaultObject>,
              "IParameter");
static_assert(kAllStdcall<&IChoiceList::Reserved4, &IChoiceList::SetCount, &IChoiceList::Reserved6,
                          &IChoiceList::SetLabel>,
              "IChoiceList");

// The two range interfaces declare members of the same names, so one list serves both. A member
// missing from either interface stops the build instead of being skipped.
template <class Range>
inline constexpr bool kRangeStdcall =
    kAllStdcall<&Range::Reserved4, &Range::SetStep, &Range::Reserved6, &Range::SetSecondaryMinimum,
                &Range::Reserved8, &Range::SetSecondaryMaximum, &Range::Reserved10,
                &Range::SetMinimum, &Range::Reserved12, &Range::SetMaximum>;
static_assert(kRangeStdcall<IDoubleRange>, "IDoubleRange");
static_assert(kRangeStdcall<IIntegerRange>, "IIntegerRange");

// The same shared check for the four value interfaces, each of which has these three members.
template <class Value>
inline constexpr bool kValueStdcall =
    kAllStdcall<&Value::Reserved4, &Value::GetValue, &Value::SetValue>;
static_assert(kValueStdcall<IChoiceValue>, "IChoiceValue");
static_assert(kValueStdcall<IDoubleValue>, "IDoubleValue");
static_assert(kValueStdcall<IBooleanValue>, "IBooleanValue");
static_assert(kValueStdcall<IIntegerValue>, "IIntegerValue");

static_assert(kAllStdcall<&IImageHolder::GetImage>, "IImageHolder");
static_assert(kAllStdcall<&IFramePosition::Reserved4, &IFramePosition::Reserved5,
                          &IFramePosition::Reserved6, &IFramePosition::Reserved7,
                          &IFramePosition::Reserved8, &IFramePosition::GetCurrentFrame>,
              "IFramePosition");
static_assert(
    kAllStdcall<&IImageFactory::Reserved4, &IImageFactory::Reserved5, &IImageFactory::PrepareOutput,
                &IImageFactory::Reserved7, &IImageFactory::Reserved8, &IImageFactory::Reserved9,
                &IImageFactory::CreateImageBufferInstance>,
    "IImageFactory");
static_assert(
    kAllStdcall<&IImageBuffer::GetWidth, &IImageBuffer::GetHeight, &IImageBuffer::Reserved6,
                &IImageBuffer::GetRowStride, &IImageBuffer::Reserved8, &IImageBuffer::Reserved9,
                &IImageBuffer::GetPixels, &IImageBuffer::Reserved11, &IImageBuffer::GetBitDepth,
                &IImageBuffer::GetColorSpace, &IImageBuffer::IsBottomUp, &IImageBuffer::Reserved15,
                &IImageBuffer::Reserved16, &IImageBuffer::GetFieldMode,
                &IImageBuffer::GetFieldDominance, &IImageBuffer::Reserved19,
                &IImageBuffer::Reserved20, &IImageBuffer::GetFormat, &IImageBuffer::CopyTo,
                &IImageBuffer::Resample, &IImageBuffer::Reserved24, &IImageBuffer::Reserved25,
                &IImageBuffer::Reserved26, &IImageBuffer::Reserved27, &IImageBuffer::Reserved28,
                &IImageBuffer::Reserved29, &IImageBuffer::Reserved30, &IImageBuffer::Reserved31,
                &IImageBuffer::Reserved32, &IImageBuffer::Reserved33, &IImageBuffer::Reserved34,
                &IImageBuffer::Reserved35, &IImageBuffer::Clear>,
    "IImageBuffer");
static_assert(kAllStdcall<&IFrameSource::ReadFrame>, "IFrameSource");
static_assert(
    kAllStdcall<&IRenderEffect::Initialize, &IRenderEffect::AllocateParameterSet,
                &IRenderEffect::ProcessBegin, &IRenderEffect::Process, &IRenderEffect::ProcessEnd>,
    "IRenderEffect");
static_assert(kAllStdcall<&IEffectProperties::IsSupported, &IEffectProperties::GetInteger,
                          &IEffectProperties::GetReal, &IEffectProperties::GetHandle>,
              "IEffectProperties");
static_assert(kAllStdcall<&IFrameAccess::AttachFrameSource>, "IFrameAccess");
// Checks the export function types through their aliases. The definitions of the exports are
// checked separately by LUMOV_CHECK_EXPORT_CONVENTIONS once they exist.
static_assert(IsStdcall<RegisterEffectsFunction>::value && IsStdcall<CreateEffectFunction>::value,
              "export function types");

}  // namespace lumov::calling_convention

// After the definitions of the exports: both must be __stdcall.
#define LUMOV_CHECK_EXPORT_CONVENTIONS()                                                 \
  static_assert(lumov::calling_convention::kAllStdcall<&registerEffects, &createEffect>, \
                "the exports must be __stdcall")

#else

// Outside 32-bit Windows nothing is checked. Expanding to static_assert(true) keeps the macro a
// declaration that needs its trailing semicolon, so every call site compiles unchanged on each
// platform.
#define LUMOV_CHECK_EXPORT_CONVENTIONS() static_assert(true)

#endif
