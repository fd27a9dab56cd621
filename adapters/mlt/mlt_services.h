// The services the module registers with MLT, as MLT's factory creates them.
#pragma once

#include <framework/mlt.h>

#include "mlt_effect.h"

namespace lumov::mlt {

// The field order MLT gives a frame: its "progressive" and "top_field_first" properties.
Fields FieldsOf(mlt_frame frame);

// Writes the effect's output into an RGBA picture of the frame's own, which takes the place of
// `*image`, the picture the frame was given; false, and the frame as it was, when there is no
// room or no output. The given picture may be shared: MLT's FFmpeg producer hands out the
// pictures of its cache as they are, and a later frame of the same position would find what was
// written into it.
bool WriteOwnImage(const Effect& effect, mlt_frame frame, uint8_t** image, int width, int height);

// mlt_register_callback: the filter `id` (a service of kFilters), the link and the producer
// lumov.reverse; null, with a line in MLT's log, when the effect's module cannot be loaded.
void* CreateFilter(mlt_profile profile, mlt_service_type type, const char* id, const void* arg);
void* CreateReverseLink(mlt_profile profile, mlt_service_type type, const char* id,
                        const void* arg);
void* CreateReverseProducer(mlt_profile profile, mlt_service_type type, const char* id,
                            const void* arg);

}  // namespace lumov::mlt
