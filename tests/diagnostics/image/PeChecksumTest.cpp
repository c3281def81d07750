// The PE image checksum: hand-worked sums (carries, the field counted as zero, an odd length),
// the integrity test on a built image (intact, one byte flipped anywhere, no checksum, not an
// image), and agreement with an independent computation (tests/pipeline/pe_peer.py).
#include "crashreport/diagnostics/image/PeChecksum.h"
#include "tests/diagnostics/image/PeTestImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qv {
namespace {

constexpr size_t kNoField = 1u << 20;

TEST(PeChecksum, HandWorkedSums) {
    struct TCase {
        std::vector<uint8_t> bytes;
        size_t field;
        uint32_t expected;
    };
    const TCase cases[] = {
        {{}, kNoField, 0},
        {{0x01}, kNoField, 0x1 + 1},                   // a last odd byte is a word of its own
        {{0x34, 0x12}, kNoField, 0x1234 + 2},          // little-endian words
        {{0xFF, 0xFF, 0x02, 0x00}, kNoField, 0x2 + 4}, // 0xFFFF + 2 = 0x10001: carry added back
        {{0xFF, 0xFF, 0xFF, 0xFF}, kNoField, 0xFFFF + 4},
        {{0x11, 0x11, 0xAA, 0xBB, 0xCC, 0xDD, 0x22, 0x22}, 2, 0x3333 + 8}, // field counted as 0
        {{1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2}, 1, 0x0102 + 8}, // a field at an odd offset
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PeImageChecksum(cases[i].bytes.data(), cases[i].bytes.size(), cases[i].field),
                  cases[i].expected)
            << "case " << i;
    // Many carries: 0x20001 words of 0x8000 sum to 0x1'0000'8000, which folds to 0x8001.
    std::vector<uint8_t> many(2 * 0x20001);
    for (size_t at = 1; at < many.size(); at += 2)
        many[at] = 0x80;
    EXPECT_EQ(PeImageChecksum(many.data(), many.size(), kNoField), 0x8001u + 0x40002u);
}

std::vector<uint8_t> StampedImage() {
    std::vector<uint8_t> image = test::BuildTestPe(test::TestPe{}, false);
    EXPECT_TRUE(StampPeChecksum(image.data(), image.size()));
    return image;
}

uint32_t Field(const std::vector<uint8_t>& image) {
    const size_t at = test::kNtOffset + 4 + 20 + 64;
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t{image[at + 3]} << 24;
}

TEST(PeChecksum, FieldOffsetAndStamp) {
    std::vector<uint8_t> image = test::BuildTestPe(test::TestPe{}, false);
    ASSERT_EQ(PeChecksumOffset(image.data(), image.size()), test::kNtOffset + 4 + 20 + 64);
    EXPECT_EQ(CheckFileIntegrity(image.data(), image.size()), TFileIntegrity::NoChecksum);
    image = StampedImage();
    EXPECT_NE(Field(image), 0u);
    EXPECT_EQ(Field(image), PeImageChecksum(image.data(), image.size(), test::kNtOffset + 88));
    EXPECT_EQ(CheckFileIntegrity(image.data(), image.size()), TFileIntegrity::Intact);
    // Stamping again changes nothing: the field itself is not summed.
    const uint32_t first = Field(image);
    ASSERT_TRUE(StampPeChecksum(image.data(), image.size()));
    EXPECT_EQ(Field(image), first);
}

TEST(PeChecksum, EveryFlippedByteIsSeen) {
    const std::vector<uint8_t> intact = StampedImage();
    const size_t field = test::kNtOffset + 88;
    for (size_t at = 0; at < intact.size(); ++at) {
        std::vector<uint8_t> damaged = intact;
        damaged[at] ^= 0x10;
        const TFileIntegrity result = CheckFileIntegrity(damaged.data(), damaged.size());
        if (at >= field && at < field + 4)
            EXPECT_EQ(result, TFileIntegrity::Damaged) << "checksum byte " << at; // wrong record
        else if (at < 2 || (at >= 0x3C && at < 0x40) ||
                 (at >= test::kNtOffset && at < test::kNtOffset + 4))
            EXPECT_EQ(result, TFileIntegrity::NotAnImage) << "header byte " << at;
        else
            EXPECT_EQ(result, TFileIntegrity::Damaged) << "byte " << at;
    }
    // A byte more or less changes the length that the sum includes.
    std::vector<uint8_t> longer = intact;
    longer.push_back(0);
    EXPECT_EQ(CheckFileIntegrity(longer.data(), longer.size()), TFileIntegrity::Damaged);
}

TEST(PeChecksum, NotAnImage) {
    const std::vector<uint8_t> intact = StampedImage();
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'M', 'Z'},
        std::vector<uint8_t>(intact.begin(), intact.begin() + test::kNtOffset + 24 + 64 + 2),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(CheckFileIntegrity(cases[i].data(), cases[i].size()), TFileIntegrity::NotAnImage)
            << "case " << i;
        std::vector<uint8_t> copy = cases[i];
        EXPECT_FALSE(StampPeChecksum(copy.data(), copy.size())) << "case " << i;
        EXPECT_EQ(copy, cases[i]) << "case " << i;
    }
    EXPECT_EQ(CheckFileIntegrity(nullptr, 0), TFileIntegrity::NotAnImage);
}

#ifndef _WIN32
// The same sums as an independent implementation in Python, on images of odd and even length.
TEST(PeChecksum, AgreesWithPythonPeer) {
    for (size_t extra : {0u, 1u, 3u, 0x1234u}) {
        std::vector<uint8_t> image = test::BuildTestPe(test::TestPe{}, false);
        for (size_t i = 0; i < extra; ++i)
            image.push_back(static_cast<uint8_t>(i * 7 + 0xF0));
        ASSERT_TRUE(StampPeChecksum(image.data(), image.size()));
        const std::string path =
            testing::TempDir() + "pe-checksum-" + std::to_string(getpid()) + ".bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        const std::string command =
            std::string("python3 ") + QV_SOURCE_DIR + "/tests/pipeline/pe_peer.py compute " + path;
        FILE* peer = popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, peer) != nullptr;
        const int status = pclose(peer);
        std::remove(path.c_str());
        ASSERT_TRUE(read && status == 0) << command;
        EXPECT_EQ(std::stoul(line, nullptr, 16), Field(image)) << "extra " << extra;
    }
}
#endif

} // namespace
} // namespace qv
