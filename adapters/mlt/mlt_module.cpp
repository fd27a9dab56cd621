// The MLT module: registers the filters, the Reverse link and producer, and their metadata, which
// the build writes from the effects' own declarations. The effects' modules are loaded only when a
// service is created.
#include <string>

#include "mlt_services.h"

namespace {

// The installed metadata folder, relative to the installed module, or the build's, beside it.
mlt_properties Metadata(mlt_service_type, const char*, void* file) {
  using lumov::mlt::IsFile;
  const std::string here = lumov::mlt::OwnFolder();
  for (const std::string& folder : {here + "/" LUMOV_MLT_RELATIVE_METADATA_DIR, here + "/lumov"}) {
    const std::string path = folder + "/" + static_cast<const char*>(file);
    if (IsFile(path)) return mlt_properties_parse_yaml(path.c_str());
  }
  return nullptr;
}

void* MetadataFile(const char* name) {
  return const_cast<char*>(name);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  using namespace lumov::mlt;
  for (const Service& filter : kFilters) {
    MLT_REGISTER(mlt_service_filter_type, filter.name, CreateFilter);
    MLT_REGISTER_METADATA(mlt_service_filter_type, filter.name, Metadata,
                          MetadataFile(filter.metadataFile));
  }
  MLT_REGISTER(mlt_service_link_type, kReverseLink.name, CreateReverseLink);
  MLT_REGISTER_METADATA(mlt_service_link_type, kReverseLink.name, Metadata,
                        MetadataFile(kReverseLink.metadataFile));
  MLT_REGISTER(mlt_service_producer_type, kReverseProducer.name, CreateReverseProducer);
  MLT_REGISTER_METADATA(mlt_service_producer_type, kReverseProducer.name, Metadata,
                        MetadataFile(kReverseProducer.metadataFile));
}
