#include "format/model.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

constexpr std::string_view kManifest = R"({
  "schema": 1, "build": 42, "version": "1.2.3", "prefix": "p", "platform": "linux-x64",
  "electron": "e", "created": "c",
  "files": [{"path": "bin/kelvaro", "size": 4, "blake3": "b", "mode": 493,
             "chunks": [{"hash": "h", "offset": 0, "size": 4, "zsize": 3}]}]
})";

TEST(ManifestJson, ReadsObjectForm) {
  Result<Manifest> m = read_manifest_json(kManifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->build, 42u);
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].mode, 493u);
  EXPECT_EQ(m->files[0].chunks[0], (ChunkRef{"h", 0, 4, 3}));
}

}  // namespace
}  // namespace kelvaro
