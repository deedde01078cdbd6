// The error kinds shown for the engine's failures, and their texts in both languages.

#include "app/ui/error_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "engine/download.h"
#include "engine/fetch.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/pipeline.h"
#include "format/blake3_hash.h"
#include "tests/support/files.h"
#include "tests/support/release_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// The engine's own failures, each made by the real call, show the kind their words name.
TEST(ClassifyError, TheEnginesFailuresShowTheirKind) {
  TempDir tmp;
  // One fresh key both signs the release and is trusted by the fetches below, so an unknown key
  // cannot be the cause of a failure.
  auto key = SigningKey::generate();
  ASSERT_TRUE(key) << key.error();
  const fs::path root = tmp.path() / "tree";
  write_file(tmp.path() / "source/kelvaro", "app\n");
  auto published = publish_release(tmp.path() / "source", root, {}, *key);
  ASSERT_TRUE(published) << published.error();
  // The feed is damaged after it was signed, so its signature no longer fits the bytes that the
  // server hands out.
  ASSERT_TRUE(corrupt_byte(root, published->feed_path, 10));
  TestServerOptions options;
  options.root = root;
  auto server = TestServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error();
  const std::vector<std::string> keys{key->public_hex()};

  // Nothing listens on the discard port of the loopback address; the retries need not wait.
  HttpClient nowhere = HttpClient::create({"http://127.0.0.1:9"});
  nowhere.set_sleep([](std::chrono::seconds) {});
  const auto unreachable = fetch_feed(nowhere, "stable", "linux-x64", keys);
  // The server answers normally here; only the content is bad, which keeps this failure apart from
  // the unreachable one.
  const auto tampered =
      fetch_feed(HttpClient::create({(*server)->base_url()}), "stable", "linux-x64", keys);
  // Every write to /dev/full fails with ENOSPC, which gives the system's real error without
  // filling a disk.
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const auto no_space = write_full(full.get(), std::string_view("x"));
  // The test's own process is certain to be running, and a timeout of zero makes the wait give up
  // without delay.
  const auto running =
      wait_for_exit(static_cast<std::uint32_t>(::getpid()), std::chrono::milliseconds(0));
  // Two chunk objects of the release's node: one whose zstd frame checksum is wrong, one that
  // decodes to other bytes than its name says.
  const std::string content = "chunk content\n";
  // A chunk object is stored under the hash of its decoded content, so this hash serves both as
  // the object's name and as the expected result.
  const std::string hash = blake3_hex(content);
  // compressBound is the worst-case size, so the compression cannot run out of room; the buffer is
  // cut to the real frame length afterwards.
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The checksum is off by default, and without it the frame's last byte would not belong to a
  // checksum.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  const std::size_t framed =
      ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(framed));
  frame.resize(framed);
  frame.back() = static_cast<char>(frame.back() ^ 0xff);  // the checksum's last byte
  write_file(root / chunk_object_path(hash), frame);
  const std::string other = blake3_hex(std::string_view("another content"));
  // Flipping the same bits again restores the byte. This frame decodes without error, but to
  // "chunk content\n" while it is stored under the hash of "another content".
  frame.back() = static_cast<char>(frame.back() ^ 0xff);
  write_file(root / chunk_object_path(other), frame);
  const HttpClient node = HttpClient::create({(*server)->base_url()});
  const auto bad_checksum = fetch_chunk(node, hash, content.size());
  // The size passed is that of the bytes the frame really decodes to, 14, so the length fits and
  // only the hash can give the mismatch away.
  const auto wrong_content = fetch_chunk(node, other, content.size());

  // The holder must stay alive while the second object tries: its lock is what makes that attempt
  // fail. Two objects in one process have to exclude each other just as two processes would.
  InstallFolder holder = InstallFolder::at(tmp.path() / "install");
  ASSERT_TRUE(holder.lock());
  InstallFolder second = InstallFolder::at(tmp.path() / "install");
  const auto in_use = second.lock();
  (*server)->stop();
  // Each call has to have failed before its error is read for the table below; a call that
  // succeeded has no error to classify.
  ASSERT_FALSE(unreachable);
  ASSERT_FALSE(tampered);
  ASSERT_FALSE(no_space);
  ASSERT_FALSE(running);
  ASSERT_FALSE(in_use);
  ASSERT_FALSE(bad_checksum);
  ASSERT_FALSE(wrong_content);

  // A folder locked by another run has no kind of its own and falls to UpdateFailed. Both chunk
  // failures count as verification, whether the frame's checksum or the content's hash is wrong.
  const struct {
    std::string error;
    UiErrorKind kind;
  } cases[] = {
      {unreachable.error(), UiErrorKind::Network},
      {tampered.error(), UiErrorKind::Verification},
      {no_space.error(), UiErrorKind::DiskFull},
      {running.error(), UiErrorKind::AppRunning},
      {in_use.error().text, UiErrorKind::UpdateFailed},
      {bad_checksum.error(), UiErrorKind::Verification},
      {wrong_content.error(), UiErrorKind::Verification},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.error), c.kind) << c.error;
}

TEST(ClassifyError, WordGroupsInOrder) {
  struct Case {
    const char* error;
    UiErrorKind kind;
  };
  // The number that counts is the one of the system error itself. In the row with 28 and 13, the
  // 28 belongs to the file's name and the 13 decides, so the result is not DiskFull. A suffix such
  // as "(after 10 attempts)" must not hide the 122 before it. Texts without a system error are
  // still judged by their words, in any letter case.
  const Case cases[] = {
      {"no update node responded (tried 2): Connection reset by peer", UiErrorKind::Network},
      {"resolve: DNS lookup failed", UiErrorKind::Network},
      {"read chunk: operation Timed Out", UiErrorKind::Network},
      // Network is tested before verification.
      {"stable/feed-linux-x64.json: signature verification failed (timed out)",
       UiErrorKind::Network},
      {"stable/manifest-2.json.sig: not utf-8 (untrusted)", UiErrorKind::Verification},
      // The kind of a system error is its errno: ENOSPC and EDQUOT are a full disk, 112 is
      // EHOSTDOWN here, and a name holding such a text counts for nothing.
      {"rename a -> b: No space left on device (os error 28)", UiErrorKind::DiskFull},
      {"write /home/u/Kelvaro/app.pak: Disk quota exceeded (os error 122)", UiErrorKind::DiskFull},
      {"rename a -> b: os error 112", UiErrorKind::UpdateFailed},
      {"send: Host is down (os error 112)", UiErrorKind::UpdateFailed},
      {"open /tmp/x (os error 28): Permission denied (os error 13)", UiErrorKind::UpdateFailed},
      {"rename x: Disk quota exceeded (os error 122) (after 10 attempts)", UiErrorKind::DiskFull},
      {"DISK FULL", UiErrorKind::DiskFull},
      {"not enough disk space in /opt/Kelvaro: 5 MB needed, 1 MB free", UiErrorKind::DiskFull},
      {"no releases to verify against", UiErrorKind::UpdateFailed},
      {"", UiErrorKind::UpdateFailed},
      // Unicode lower-casing: the Kelvin sign is a "k".
      {"NETWOR\u212a down", UiErrorKind::Network},
  };
  // The error text is printed on failure, since the loop would not otherwise tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.error), c.kind) << c.error;
}

TEST(ErrorText, EveryKindInBothLanguages) {
  struct Case {
    UiErrorKind kind;
    const char* english;
    const char* russian;
  };
  // Whole sentences are compared, so new wording has to be entered here too. The table also covers
  // Generic, ElevationFailed and NotInstalled, which no classification row above expects.
  const Case cases[] = {
      {UiErrorKind::Network, "Could not reach the update server. Check your connection.",
       "Не удалось связаться с сервером обновлений. Проверьте подключение."},
      {UiErrorKind::Verification, "Update verification failed — the download may be corrupted.",
       "Проверка обновления не удалась — загрузка могла повредиться."},
      {UiErrorKind::DiskFull, "Not enough free disk space to install the update.",
       "Недостаточно места на диске для установки обновления."},
      {UiErrorKind::AppRunning, "Kelvaro did not close. Close it and try updating again.",
       "Kelvaro не закрылся. Закройте его и повторите обновление."},
      {UiErrorKind::UpdateFailed, "The update could not be completed. See the log for details.",
       "Не удалось завершить обновление. Подробности — в журнале."},
      {UiErrorKind::Generic, "Something went wrong. See the log for details.",
       "Что-то пошло не так. Подробности — в журнале."},
      {UiErrorKind::ElevationFailed, "Could not obtain administrator rights.",
       "Не удалось получить права администратора."},
      {UiErrorKind::NotInstalled, "No Kelvaro installation was found, so nothing was removed.",
       "Установка Kelvaro не найдена — ничего не удалено."},
  };
  for (const auto& c : cases) {
    // Each kind is asked for in both languages, so a translation missing for one kind fails on its
    // own row.
    EXPECT_EQ(error_text(c.kind, Language::English), c.english);
    EXPECT_EQ(error_text(c.kind, Language::Russian), c.russian);
  }
}

}  // namespace
}  // namespace kelvaro::test
