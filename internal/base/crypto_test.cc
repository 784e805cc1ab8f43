#include "internal/base/crypto.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace vantrell::base {
namespace {

std::string Hex(const Sha256Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(CryptoTest, Sha256KnownVectors) {
  struct Case {
    std::string data;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"ws/demo", "99a5345057197a1292cadc851e80e9936f9a18dff3dbf35c3d5635a93bb5f636"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.data), c.hex) << c.data;
    EXPECT_EQ(Hex(Sha256(c.data)), c.hex) << c.data;
  }
}

TEST(CryptoTest, HasherMatchesOneShotAndStartsOver) {
  const std::string data(100000, 'x');
  Sha256Hasher h;
  // Uneven pieces crossing the 64-byte block boundary.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 997 + 1) {
    h.Update(std::string_view(data).substr(pos, step));
  }
  EXPECT_EQ(h.Finish(), Sha256(data));
  // After Finish the hasher is empty again.
  h.Update("abc");
  EXPECT_EQ(Hex(h.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(h.Finish(), Sha256(""));
}

TEST(CryptoTest, HexEncodeIsLowerCaseOfEveryByte) {
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(CryptoTest, UuidFormatAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = NewUuid();
    ASSERT_EQ(u.size(), 36u);
    for (size_t j = 0; j < u.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(u[j], '-') << u;
      } else {
        ASSERT_TRUE((u[j] >= '0' && u[j] <= '9') || (u[j] >= 'a' && u[j] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;                                          // version 4
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // variant 10xx
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(CryptoTest, ForkedChildMakesOtherUuids) {
  (void)NewUuid();  // this thread now holds random bytes for the next identifiers
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string u = NewUuid();
    ssize_t w = write(fds[1], u.data(), u.size());
    _exit(w == static_cast<ssize_t>(u.size()) ? 0 : 1);
  }
  close(fds[1]);
  const std::string mine = NewUuid();
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(n, 36);
  EXPECT_NE(std::string(buf, static_cast<size_t>(n)), mine);
}

TEST(CryptoTest, RandomBytesFillAndDiffer) {
  const std::string a = RandomBytes(64);
  const std::string b = RandomBytes(64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(64, '\0'));
  EXPECT_TRUE(RandomBytes(0).empty());
  EXPECT_NE(RandomUint64(), RandomUint64());
}

}  // namespace
}  // namespace vantrell::base
