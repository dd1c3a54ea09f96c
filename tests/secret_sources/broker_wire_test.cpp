// The broker protocol as the application writes and reads it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/code_identity.hpp"
#include "secret_sources/broker_client.hpp"
#include "secret_sources/broker_image.hpp"
#include "secret_sources/broker_wire.hpp"
#include "support/files.hpp"

namespace sorvel::secret_sources {
namespace {

// Every malformed answer gets this same sentence, whatever part of it was wrong.
constexpr const char* invalid = "The Sorvel credential broker returned an invalid response.";

// The status is passed as text, so each case below shows the same digits in the answer and in the
// sentence.
std::string keyring_failed(const char* status) {
    return std::string("System keyring access failed (status ") + status +
           "). Unlock your login keyring and allow Sorvel Credentials access, then retry.";
}

TEST(BrokerWire, RequestsAreCompactWithDataOnlyForWrites) {
    // The account is itself JSON text, so its quotes are escaped once more inside the request.
    // Without data the member is left out, not written as null.
    EXPECT_EQ(encode_broker_request(BrokerOperation::read, "svc", R"(["p","d"])", std::nullopt),
              R"({"operation":"read","service":"svc","account":"[\"p\",\"d\"]"})");
    // Data travels as numbers from 0 to 255, so bytes that are not text survive. The explicit
    // length of 2 is needed because the string starts with a zero byte, where a plain literal
    // would end.
    EXPECT_EQ(encode_broker_request(BrokerOperation::write, "svc", "a\t\x01\x7f", std::string("\x00\xff", 2)),
              "{\"operation\":\"write\",\"service\":\"svc\",\"account\":\"a\\t\\u0001\x7f\",\"data\":[0,255]}");
    // An empty value is still a value: it gives an empty array, unlike nullopt, which gives no
    // data member.
    EXPECT_EQ(encode_broker_request(BrokerOperation::write, "svc", "a", std::string()),
              R"({"operation":"write","service":"svc","account":"a","data":[]})");
    // A lone 0xFF is not UTF-8, so there is no request at all, rather than one with a replaced
    // character that would name another item.
    EXPECT_EQ(encode_broker_request(BrokerOperation::remove, "svc", "\xff", std::nullopt), std::nullopt);
}

TEST(BrokerWire, ResponsesAnswerTheValueNothingOrOneSentence) {
    using enum BrokerOperation;
    // The expected result has three states: a string for a value, nullopt for success with nothing
    // to return, and an error sentence.
    struct Case {
        const char* response;
        BrokerOperation operation;
        BrokerResult expected;
    };
    // The same status can mean different things by operation: -25300 is an empty result for a read
    // but a failure for a write. Data is accepted only with status 0 on a read, and a read with
    // status 0 must have it. Objects may list their members in either order, and an array holds
    // status and data by position. Out of range are 2147483648, one above the largest 32-bit
    // signed integer, and 256, one above the largest byte.
    const std::vector<Case> cases{
        {R"({"status":0,"data":[104,105]})", read, std::optional<std::string>("hi")},
        {R"( { "data" : [] , "status" : 0 } )", read, std::optional<std::string>("")},
        {"[0,[104]]", read, std::optional<std::string>("h")},
        {R"({"status":-25300})", read, std::nullopt},
        {R"({"status":0})", write, std::nullopt},
        {"[0]", remove, std::nullopt},
        {R"({"status":0})", read, std::unexpected(std::string("The Sorvel credential broker returned no credential data."))},
        {R"({"status":-25300})", write, std::unexpected(keyring_failed("-25300"))},
        {R"({"status":-25293})", read, std::unexpected(parent_refused(platform::parent_refusal(::getpid())))},
        {R"({"status":-128})", write, std::unexpected(keyring_failed("-128"))},
        // Locked, and another answer of the keyring: unlocking may help. No keyring service: it cannot.
        {R"({"status":-25308})", write, std::unexpected(keyring_failed("-25308"))},
        {R"({"status":-2070})", read, std::unexpected(keyring_failed("-2070"))},
        {R"({"status":-25291})", read,
         std::unexpected(std::string("No system keyring is running (no Secret Service on this session's bus). Start one, such as "
                                     "gnome-keyring, then retry."))},
        {R"({"status":0,"data":[1]})", write, std::unexpected(std::string(invalid))},
        {R"({"status":-1,"data":[1]})", read, std::unexpected(std::string(invalid))},
        {R"({"status":0,"status":0})", write, std::unexpected(std::string(invalid))},
        {R"({"status":0,"extra":1})", write, std::unexpected(std::string(invalid))},
        {R"({"data":[1]})", read, std::unexpected(std::string(invalid))},
        {R"({"status":2147483648})", write, std::unexpected(std::string(invalid))},
        {R"({"status":"0"})", write, std::unexpected(std::string(invalid))},
        {R"({"status":0.0})", write, std::unexpected(std::string(invalid))},
        {R"({"status":0,"data":[256]})", read, std::unexpected(std::string(invalid))},
        {R"({"status":0} x)", write, std::unexpected(std::string(invalid))},
        {"", write, std::unexpected(std::string(invalid))},
    };
    // The raw response is printed on failure, since the loop alone would not tell which case
    // broke.
    for (const auto& c : cases) EXPECT_EQ(parse_broker_response(c.response, c.operation), c.expected) << c.response;
}

TEST(BrokerWire, TheCarriedCopyIsTheBrokerOfThisBuild) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binaries.
    EXPECT_TRUE(testing::read_file(SORVEL_BROKER_PROGRAM) == broker_image());
    const int fd = ::open(SORVEL_BROKER_PROGRAM, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The digest is taken from the program file through its descriptor and compared with the one
    // carried for the image, so contents and digest are checked separately.
    EXPECT_EQ(platform::sha256_hex_of_fd(fd), std::string(broker_image_sha256()));
    ::close(fd);
    EXPECT_TRUE(platform::is_sha256_hex(broker_image_sha256()));
}

TEST(BrokerWire, TheClientChecksSizesAndItsOwnInstallationBeforeStartingAnything) {
    // Any of these calls would end in the installation sentence if it got that far. Getting
    // another sentence shows that the check ran earlier.
    EXPECT_EQ(invoke_credentials_broker(BrokerOperation::write, "svc", "a", std::string(maximum_envelope + 1, 'x')),
              std::unexpected(std::string("The credential envelope exceeds the secure storage limit.")));
    // The account alone fills maximum_wire, so the JSON around it takes the request over the
    // limit. There is no data here, which keeps the envelope check out of it.
    EXPECT_EQ(invoke_credentials_broker(BrokerOperation::read, "svc", std::string(maximum_wire, 'a')),
              std::unexpected(std::string("The credential request exceeds the secure storage limit.")));
    EXPECT_EQ(invoke_credentials_broker(BrokerOperation::read, "svc", "\xff"),
              std::unexpected(std::string("Cannot encode the credential broker request.")));
    // This test program does not live in <prefix>/bin.
    EXPECT_EQ(invoke_credentials_broker(BrokerOperation::read, "svc", "a"),
              std::unexpected(std::string("The credential broker requires the installed Sorvel application folder.")));
}

}  // namespace
}  // namespace sorvel::secret_sources
