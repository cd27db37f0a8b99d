// Minisign keys and signatures made by the `minisign` tool itself, release versions against the
// precedence list of the semantic-versioning rules, the release manifest and the update settings.
#include <gtest/gtest.h>

#include <map>

#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/update_settings.h"
#include "update_test_util.h"

namespace nerovix::update {
namespace {

using testing::MinisignKeyPair;
using testing::TempDir;

// The key id minisign prints in the public key's comment line.
std::string printed_key_id(const std::string& public_file_text) {
  // The id is read from the tool's own output, so the tests can compare the library's id text with
  // an independent source.
  const std::string marker = "minisign public key ";
  const auto at = public_file_text.find(marker);
  if (at == std::string::npos) return std::string();
  const auto from = at + marker.size();
  // When no newline follows, find returns npos and the count stays far larger than the text, so
  // substr simply stops at the end.
  return public_file_text.substr(from, public_file_text.find('\n', from) - from);
}

// Each test gets its own directory, two fresh key pairs and one file to sign. Only the key of
// `ours` is parsed into public_key, so whatever `foreign` signs has to be refused.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pairs were already generated by the member initialisers, and ok tells whether the
    // tool ran. A fatal failure in SetUp makes googletest skip the test body.
    ASSERT_TRUE(ours.ok && foreign.ok) << "the minisign tool is needed for these tests";
    file = dir.path() / "nerovix-0.7.0.run";
    // The script header takes 26 bytes, so the content is 100026 bytes long, well above the
    // 1000-byte limit used for the legacy signature below.
    testing::write_text(file, "#!/bin/sh\necho installing\n" + std::string(100000, 'x'));
    auto key = parse_minisign_public_key(ours.setting());
    ASSERT_TRUE(key) << key.error();
    public_key = *key;
  }

  // Must stay declared before the key pairs: members are initialised in declaration order, and
  // both pairs write their files into dir.path().
  TempDir dir;
  MinisignKeyPair ours{dir.path(), "ours"};
  MinisignKeyPair foreign{dir.path(), "foreign"};
  std::filesystem::path file;
  MinisignPublicKey public_key;
};

TEST_F(MinisignTest, AcceptsTheSignedFileAndRefusesEveryAlteration) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Both rounds write the same .minisig path, which sign() removes first, so the second round
    // cannot pick up the first signature. If signing fails the text is empty, and the parse
    // assertion stops the test.
    auto sig = parse_minisign_signature(ours.sign(file, legacy, "timestamp:1 file:nerovix-0.7.0.run"));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:nerovix-0.7.0.run");
    const std::string content = testing::read_text(file);

    EXPECT_TRUE(verify_minisign(public_key, *sig, content));
    EXPECT_TRUE(verify_minisign_file(public_key, *sig, file));

    std::string tampered = content;
    // Flips the lowest bit of byte 50013, turning an 'x' into a 'y'. The length stays the same, so
    // only a check of the content itself can notice it; the appended newline below covers a
    // changed length.
    tampered[tampered.size() / 2] ^= 0x01;
    const auto bad_file = verify_minisign(public_key, *sig, tampered);
    ASSERT_FALSE(bad_file);
    EXPECT_NE(bad_file.error().find("signature verification failed"), std::string::npos) << bad_file.error();
    EXPECT_FALSE(verify_minisign(public_key, *sig, content + "\n"));

    // The file and its signature stay genuine here. Only the trusted comment differs, so the
    // refusal has to come from the second, global signature, which covers that comment.
    MinisignSignature forged_comment = *sig;
    forged_comment.trusted_comment = "timestamp:1 file:other.run";
    EXPECT_FALSE(verify_minisign(public_key, forged_comment, content));

    // A legacy signature over a file larger than the limit is refused rather than read into memory.
    if (legacy) {
      // The same signature passed with the default limit above, so only the limit of 1000 bytes
      // can cause this refusal. Legacy signatures cover the raw file rather than its hash, hence
      // the need for the whole content in memory.
      EXPECT_FALSE(verify_minisign_file(public_key, *sig, file, 1000));
    }
  }
}

TEST_F(MinisignTest, ASignatureFromAnotherKeyNamesBothKeyIds) {
  auto sig = parse_minisign_signature(foreign.sign(file));
  ASSERT_TRUE(sig) << sig.error();
  const auto refused = verify_minisign_file(public_key, *sig, file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("signature"), std::string::npos);
  // Both ids have to appear, so that a reader of the message can tell which key signed the file
  // and which one was expected.
  EXPECT_NE(refused.error().find(printed_key_id(foreign.public_file_text())), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find(printed_key_id(ours.public_file_text())), std::string::npos) << refused.error();
  // The wording must not read as a configuration problem.
  EXPECT_EQ(refused.error().find("public key"), std::string::npos);
}

TEST_F(MinisignTest, ReadsEveryFormOfTheKeySetting) {
  const std::string text = ours.public_file_text();
  // The second line of the key file is 56 base64 characters, that is 42 bytes: a 2-byte algorithm,
  // an 8-byte key id and the 32-byte key.
  const std::string key_line = text.substr(text.find('\n') + 1, 56);
  // Base64 turns every started group of 3 bytes into 4 characters; 100 bytes, for example, give
  // 102 / 3 = 34 groups and 136 characters. An empty result from a failed base64 call would also
  // be caught here.
  EXPECT_EQ(ours.setting().size(), (text.size() + 2) / 3 * 4) << "the setting is the key file in base64";
  // The forms are the base64 of the whole file, the file's text, the bare key line, and that line
  // with surrounding whitespace. All must yield the same key and id.
  for (const std::string& setting : {ours.setting(), text, key_line, "  " + key_line + "\n"}) {
    SCOPED_TRACE(setting);
    auto key = parse_minisign_public_key(setting);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key, public_key.key);
    EXPECT_EQ(key_id_text(key->key_id), printed_key_id(text));
  }
  // Maps a bad setting to a fragment its error must contain. A blank setting counts as missing,
  // while anything else unusable is reported as a bad pubkey; 40 characters, for instance, decode
  // to only 30 of the 42 bytes.
  const std::map<std::string, std::string> refused = {
      {"", "not configured"},
      {"   \n", "not configured"},
      {"not a key", "pubkey"},
      {key_line.substr(0, 40), "pubkey"},
      {"untrusted comment: x\nRWQ=\n", "pubkey"},
  };
  for (const auto& [setting, expected] : refused) {
    SCOPED_TRACE(setting);
    auto key = parse_minisign_public_key(setting);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().find(expected), std::string::npos) << key.error();
  }
}

TEST(MinisignSignatureText, RefusesMalformedFiles) {
  const std::string good_sig_line = "RUSXs7B00A/8FV2ch9ef6WS5dX6u2liuL1zX/6wsPLcJ6ODs41O7aVdJvthWGeEq8M+WOuo9c9uN05PrB3Za1JxWIx2HZW+lCQw=";
  const std::string good_global = "/mIDiL/JsYixACW9v2BCabgYRTxm79Ri+TJKpw4pZ6hoDuSOXzA3mfVEbYAQMrz0VVpb/30+felVzsqswvi1AA==";
  auto make = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return a + "\n" + b + "\n" + c + "\n" + d + "\n";
  };
  const std::string ok = make("untrusted comment: x", good_sig_line, "trusted comment: t", good_global);
  // The malformed texts below mostly change one part of this accepted one, so each refusal can be
  // traced to that part. No key is involved: parsing checks the form, not whether the signature
  // matches a file.
  ASSERT_TRUE(parse_minisign_signature(ok));
  std::string crlf;
  // Rewrites the text with Windows line endings, which must parse as well.
  for (char c : ok) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_minisign_signature(crlf));

  // The first two base64 characters carry 12 bits, all inside the 2-byte algorithm id. Replacing
  // them changes the algorithm but keeps the length valid.
  const std::string unknown_algorithm = "RX" + good_sig_line.substr(2);
  const std::vector<std::string> malformed = {
      "",
      make("untrusted comment: x", good_sig_line, "trusted comment: t", good_global) + "extra\n",
      make("comment: x", good_sig_line, "trusted comment: t", good_global),
      make("untrusted comment: x", good_sig_line, "comment: t", good_global),
      make("untrusted comment: x", good_sig_line.substr(4), "trusted comment: t", good_global),
      make("untrusted comment: x", unknown_algorithm, "trusted comment: t", good_global),
      make("untrusted comment: x", good_sig_line, "trusted comment: t", good_global.substr(0, 40)),
  };
  for (const auto& text : malformed) {
    SCOPED_TRACE(text);
    auto sig = parse_minisign_signature(text);
    ASSERT_FALSE(sig);
    EXPECT_NE(sig.error().find("minisign signature"), std::string::npos) << sig.error();
  }
}

TEST(ReleaseVersionOrder, FollowsSemanticVersioningPrecedence) {
  // The precedence example of the semantic-versioning rules, extended by patch and minor steps.
  const std::vector<std::string> ascending = {
      "0.6.4",        "0.6.5-rc.1",   "0.6.5",        "0.6.10",      "0.7.0",     "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",        "2.0.0",        "10.0.0"};
  // Compares all 225 ordered pairs of the 15 versions, so both directions and equality with itself
  // are covered. Numeric parts must compare as numbers: 0.6.5 comes before 0.6.10, and beta.2
  // before beta.11, where text order would say the opposite.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      auto a = parse_release_version(ascending[i]);
      auto b = parse_release_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      const int c = compare_versions(*a, *b);
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  auto plain = parse_release_version("0.6.5");
  // A leading v is accepted and build metadata does not count in the comparison, so both equal
  // 0.6.5.
  for (const char* same : {"v0.6.5", "0.6.5+build.7"}) {
    auto v = parse_release_version(same);
    ASSERT_TRUE(v) << same;
    EXPECT_EQ(compare_versions(*v, *plain), 0) << same;
  }
  // Covers too few and too many parts, a leading zero, a non-numeric part, empty pre-release and
  // build identifiers, and leading whitespace, which is not trimmed.
  for (const char* bad : {"", "0.6", "0.6.5.1", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+", " 1.2.3"}) {
    EXPECT_FALSE(parse_release_version(bad)) << bad;
  }
}

// The trusted comment is covered by the signature, so matching it against the offered version ties
// the signed file to that version.
TEST(SignedVersion, TheTrustedCommentMustNameTheOfferedVersion) {
  struct Case {
    const char* comment;
    const char* version;
    bool named;
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:nerovix-0.7.0-linux-x86_64.run\thashed", "0.7.0", true},
      {"file:nerovix-v0.7.0.run", "0.7.0", true},
      {"file:nerovix-0.7.0.run", "v0.7.0", true},
      {"file:nerovix-0.7.0-rc.1.run", "0.7.0-rc.1", true},
      {"nerovix 0.7.0", "0.7.0", true},
      {"file:nerovix-0.7.0.run", "0.7.0", true},
      {"timestamp:1700000000\tfile:nerovix-0.6.0-linux-x86_64.run\thashed", "0.7.0", false},
      {"file:nerovix-10.7.0.run", "0.7.0", false},
      {"file:nerovix-1.0.7.0.run", "0.7.0", false},
      {"file:nerovix-0.7.0.1.run", "0.7.0", false},
      {"file:nerovix-0.7.01.run", "0.7.0", false},
      {"release test", "0.7.0", false},
      // An explicit field decides alone.
      {"version:0.7.0+build.5 file:whatever.run", "0.7.0", true},
      {"version:0.7.0", "v0.7.0", true},
      {"version:0.7.0-rc.1 file:nerovix-0.7.0-rc.1.run", "0.7.0", false},
      {"version:0.6.0 file:nerovix-0.7.0.run", "0.7.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comment) + " / " + c.version);
    EXPECT_EQ(trusted_comment_names_version(c.comment, c.version), c.named);
  }
}

TEST(ReleaseManifestFormat, ReadsTheDocumentedFieldsAndRefusesTheRest) {
  // Besides the ordinary fields this holds an unknown one, an upper-case URL scheme and an
  // artifact without a size; none of them may make parsing fail.
  auto m = parse_release_manifest(R"({
    "version": "0.7.0", "date": "2025-05-01T09:00:00Z", "notes": "  faster fits \n", "future": [1, 2],
    "artifacts": {
      "linux-x86_64": {"url": "https://dl.example/nerovix-0.7.0.run", "signature": "sig", "size": 1234},
      "linux-aarch64": {"url": "HTTPS://dl.example/a.run", "signature": "sig2"}
    }})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.7.0");
  EXPECT_EQ(m->date, "2025-05-01T09:00:00Z");
  EXPECT_EQ(m->notes, "  faster fits \n");
  ASSERT_EQ(m->artifacts.size(), 2u);
  EXPECT_EQ(m->artifacts.at("linux-x86_64").size_bytes, 1234u);
  // A missing size stays empty instead of becoming 0, so callers can tell "not stated" from a real
  // number.
  EXPECT_FALSE(m->artifacts.at("linux-aarch64").size_bytes.has_value());

  // Each text has one defect, and the fragment beside it must appear in the error, so that the
  // message points at the offending field.
  const std::map<std::string, std::string> refused = {
      {"[]", "not a JSON object"},
      {R"({"artifacts": {}})", "\"version\""},
      {R"({"version": "seven", "artifacts": {}})", "MAJOR.MINOR.PATCH"},
      {R"({"version": "0.7.0"})", "\"artifacts\""},
      {R"({"version": "0.7.0", "notes": 3, "artifacts": {}})", "\"notes\""},
      {R"({"version": "0.7.0", "artifacts": {"linux-x86_64": {"signature": "s"}}})", "\"url\""},
      {R"({"version": "0.7.0", "artifacts": {"linux-x86_64": {"url": "http://dl.example/a", "signature": "s"}}})",
       "not served over https"},
      {R"({"version": "0.7.0", "artifacts": {"linux-x86_64": {"url": "https://dl.example/a"}}})", "\"signature\""},
      {R"({"version": "0.7.0", "artifacts": {"x": {"url": "https://d/a", "signature": "s", "size": -1}}})", "size"},
  };
  for (const auto& [text, expected] : refused) {
    SCOPED_TRACE(text);
    auto bad = parse_release_manifest(text);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find(expected), std::string::npos) << bad.error();
  }
}

TEST(UpdateSettingsSources, EnvironmentWinsOverTheFileWhichWinsOverTheBuiltInValues) {
  TempDir dir;
  MinisignKeyPair key(dir.path(), "k");
  ASSERT_TRUE(key.ok);
  shell::UpdateSettings built_in{{"https://built.in/nerovix/latest.json"}, "", "passive"};
  std::map<std::string, std::string> env;
  // Stands in for the process environment. It captures env by reference, so later changes to the
  // map are seen by the next resolve call, and an unset name gives nullopt rather than an empty
  // string.
  auto lookup = [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };

  // Nothing set: the built-in values, and an empty key means "not configured".
  env["HOME"] = dir.path().string();
  auto c = resolve_updater_config(built_in, "0.6.5", lookup);
  EXPECT_EQ(c.endpoints, built_in.endpoints);
  EXPECT_EQ(c.install_mode, "passive");
  auto refused = validate_updater_config(c);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not configured"), std::string::npos);

  // The user's settings file.
  std::filesystem::create_directories(dir.path() / ".config" / "nerovix");
  // Base64 contains no quotes or backslashes, so the key can be pasted into the JSON without
  // escaping. The file is found through the HOME entry set above.
  testing::write_text(dir.path() / ".config" / "nerovix" / "update.json",
                      R"({"endpoints": ["https://file.host/nerovix/latest.json", "https://mirror/nerovix/latest.json"],)"
                      R"( "pubkey": ")" + key.setting() + R"(", "caFile": "/etc/ca.pem"})");
  c = resolve_updater_config(built_in, "0.6.5", lookup);
  EXPECT_EQ(c.endpoints, (std::vector<std::string>{"https://file.host/nerovix/latest.json",
                                                    "https://mirror/nerovix/latest.json"}));
  EXPECT_EQ(c.ca_file, "/etc/ca.pem");
  EXPECT_TRUE(validate_updater_config(c));

  // The environment.
  env["NEROVIX_UPDATE_ENDPOINT"] = " https://env.host/nerovix/latest.json  https://two/nerovix/latest.json ";
  env["NEROVIX_UPDATE_CA_FILE"] = "/tmp/ca.pem";
  c = resolve_updater_config(built_in, "0.6.5", lookup);
  // The variable holds several endpoints separated by whitespace, and the blanks around them
  // produce no empty entries.
  EXPECT_EQ(c.endpoints, (std::vector<std::string>{"https://env.host/nerovix/latest.json",
                                                    "https://two/nerovix/latest.json"}));
  EXPECT_EQ(c.ca_file, "/tmp/ca.pem");
  // Sources are merged field by field: the environment names no key, so the one from the settings
  // file remains.
  EXPECT_EQ(c.pubkey, key.setting());

  // The key is still valid, so only the plain http scheme can cause the refusal.
  env["NEROVIX_UPDATE_ENDPOINT"] = "http://env.host/nerovix/latest.json";
  refused = validate_updater_config(resolve_updater_config(built_in, "0.6.5", lookup));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("invalid url"), std::string::npos) << refused.error();

  // A settings file that exists but cannot be used is reported, never silently ignored.
  env.erase("NEROVIX_UPDATE_ENDPOINT");
  // The good file under HOME still exists and would pass validation, so a refusal shows that the
  // file named here is used in its place, without falling back.
  env["NEROVIX_UPDATE_CONFIG"] = (dir.path() / "broken.json").string();
  testing::write_text(dir.path() / "broken.json", "{\"endpoints\": 5}");
  refused = validate_updater_config(resolve_updater_config(built_in, "0.6.5", lookup));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not configured"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("broken.json"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace nerovix::update
