// Renders every case of the Windows module tests through the Linux modules, one file per case:
// the output the Windows modules are compared with.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "render_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (const lumov::test::RenderCase& renderCase : lumov::test::RenderCases()) {
    std::string error;
    const std::vector<uint8_t> pictures = lumov::test::Render(renderCase, LUMOV_PLUGIN_DIR, error);
    const std::string path = std::string(argv[1]) + "/" + renderCase.name + ".bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pictures.data()), std::streamsize(pictures.size()));
    if (pictures.empty() || !out.flush()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(),
                   error.empty() ? "cannot write" : error.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), pictures.size());
  }
  return 0;
}
