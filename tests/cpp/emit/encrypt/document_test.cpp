// Encrypted documents as independent readers see them: qpdf, poppler and
// pikepdf open them with the right password only, and find the same objects,
// text and permissions as in the plain file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "emit/checkers.hpp"
#include "emit/document.hpp"
#include "emit/fixtures.hpp"

using namespace zelvo;
using test::box;
using test::face;
using test::page_of;
using test::text_line;

namespace {

// The title mixes parentheses, a backslash and PDF keywords, so it has to be escaped as a literal
// string. The tests also check that its words never appear in plain form in an encrypted file, and
// that every reader decrypts it back to these exact bytes.
constexpr const char* kTitle = "Report (draft) \\ stream endstream endobj trailer startxref";

// Builds two pages, each with a filled box and two text lines. "Invoice N" differs per page, so
// extracted text shows that both pages decrypted. The second line carries a non-ASCII UTF-8
// character, so text comparisons also cover multi-byte output.
std::vector<paginate::Page> pages() {
  std::vector<paginate::Page> result;
  for (uint32_t n = 1; n <= 2; ++n) {
    std::vector<layout::fragment::Fragment> body;
    body.push_back(box(50, 50, 500, 120, layout::value::Rgba{230, 240, 255, 255}));
    body.push_back(text_line(face("Inter", 700), "Invoice " + std::to_string(n), 60, 60, 24));
    body.push_back(text_line(face("Liberation Serif"), "Total due: 1,234.50 EUR (caf\xC3\xA9)", 60, 100));
    result.push_back(page_of(std::move(body), n));
  }
  return result;
}

// Sets a title and a non-ASCII author next to the encryption, so the information dictionary holds
// strings that must survive encryption and decryption unchanged.
emit::EmitOptions options(emit::encrypt::Encryption encryption) {
  emit::EmitOptions o;
  o.title = kTitle;
  o.author = "Ren\xC3\xA9 M\xC3\xBCller";
  o.encryption = std::move(encryption);
  return o;
}

emit::encrypt::Encryption passwords(std::string user, std::optional<std::string> owner) {
  emit::encrypt::Encryption e;
  e.user_password = std::move(user);
  e.owner_password = std::move(owner);
  return e;
}

std::string build(const emit::EmitOptions& o) { return emit::document::build(pages(), o, image::NoImages{}); }

// options({}) would still attach a default Encryption, so reset() clears it. The reference file
// then has the same pages, title and author, but no encryption.
std::string plain() {
  emit::EmitOptions o = options({});
  o.encryption.reset();
  return build(o);
}

// The file's objects as qpdf reads them (strings and stream data decoded
// and decrypted), keyed "obj:N 0 R".
nlohmann::json qpdf_objects(const std::string& path, const std::string& password) {
  // The JSON goes to a file beside the PDF. The password is single-quoted in the shell command, so
  // spaces and most special characters reach qpdf intact.
  const std::string json = path + ".json";
  auto r = test::run("/usr/bin/qpdf --password='" + password + "' --json-output --json-stream-data=inline " + path +
                     " " + json);
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream in(json);
  // Parsing without exceptions turns unreadable output into an empty value, which callers catch
  // with is_object() instead of crashing.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return {};
  return doc["qpdf"][1];
}

std::string pdftotext(const std::string& flags, const std::string& path) {
  // The trailing "-" sends the text to standard output. Callers pass -upw or -opw in flags to
  // supply a password.
  return test::run("/usr/bin/pdftotext -enc UTF-8 " + flags + " " + path + " -").output;
}

// pikepdf's view of a file opened with `password`: which password matched
// and the eight permissions, or the error it raised.
std::string pikepdf_view(const std::string& path, const std::string& password) {
  // The first printed line joins the roles with spaces, so a missing role leaves a double space.
  // For example, a user-only match prints "user  6 256 True". A wrong password prints "refused"
  // and exits 0, so it is not reported as a failure.
  const std::string script =
      "import pikepdf,sys\n"
      "try:\n"
      "  p=pikepdf.open(sys.argv[1],password=sys.argv[2])\n"
      "except pikepdf.PasswordError:\n"
      "  print('refused');sys.exit(0)\n"
      "a=p.allow\n"
      "e=p.encryption\n"
      "print('user' if p.user_password_matched else '', 'owner' if p.owner_password_matched else '',"
      " e.R, e.bits, p.trailer.Info.Title == sys.argv[3])\n"
      "print(*(int(getattr(a,k)) for k in ['print_lowres','modify_other','extract','modify_annotation',"
      "'modify_form','accessibility','modify_assembly','print_highres']))\n";
  // The script sits inside double quotes and uses only single quotes itself. A nonzero exit is
  // prefixed with "failed: ", so any comparison against expected output fails visibly.
  auto r = test::run("/usr/bin/python3 -c \"" + script + "\" " + path + " '" + password + "' '" +
                     kTitle + "'");
  return r.status == 0 ? r.output : "failed: " + r.output;
}

}  // namespace

TEST(EncryptedDocument, AddsTheSecurityDictionaryAfterTheObjects) {
  const std::string before = plain();
  const std::string pdf = build(options(passwords("user", "owner")));
  // The plain file ends with /Size 23: the security dictionary takes 23.
  std::smatch size;
  // The plain file's /Size is the first free object number, which the security dictionary must
  // take in the encrypted file.
  ASSERT_TRUE(std::regex_search(before, size, std::regex(R"(/Size (\d+))")));
  const int old_size = std::stoi(size[1]);
  EXPECT_NE(pdf.find("\n" + std::to_string(old_size) + " 0 obj\n<< /Filter /Standard /V 5 /R 6 /Length 256 /CF << "
                     "/StdCF << /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >> /StmF /StdCF /StrF /StdCF "
                     "/EncryptMetadata true /U <"),
            std::string::npos);
  // With every permission left on, the permission word is -4: all bits set except the two lowest.
  EXPECT_NE(pdf.find(" /P -4 >>\nendobj\n"), std::string::npos);
  // /Size grows by one for the security dictionary. Both /ID halves are 32 hexadecimal digits, and
  // the anchored end requires the file to stop right after %%EOF.
  const std::regex trailer("trailer\n<< /Size " + std::to_string(old_size + 1) +
                           " /Root 1 0 R /Info \\d+ 0 R /Encrypt " + std::to_string(old_size) +
                           " 0 R /ID \\[(<[0-9A-F]{32}>) (<[0-9A-F]{32}>)\\] >>\nstartxref\n\\d+\n%%EOF\n$");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(pdf, id, trailer)) << pdf.substr(pdf.rfind("trailer"));
  EXPECT_EQ(id[1], id[2]);
  // Every cross-reference entry is 20 bytes and ends with a space and a line feed.
  const size_t xref = pdf.rfind("\nxref\n") + 1;
  const std::string table = pdf.substr(xref, pdf.find("trailer", xref) - xref);
  // The header is "xref\n0 N\n": 5 characters, the digits of N, then 3 more. With /Size 24 that is
  // "xref\n0 24\n", 10 characters.
  EXPECT_EQ(table.substr(0, 5 + std::to_string(old_size + 1).size() + 3), "xref\n0 " + std::to_string(old_size + 1) + "\n");
  // The header takes two line feeds and each of the old_size + 1 entries one, giving old_size + 3
  // in all. For /Size 24 that is 26.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), old_size + 3);
  EXPECT_EQ(table.find('\r'), std::string::npos);
  EXPECT_NE(table.find("0000000000 65535 f \n"), std::string::npos);
  // Neither the title nor any string or stream of the plain file shows
  // through; only names and numbers stay as they were.
  EXPECT_NE(pdf.find("/Type /FontDescriptor"), std::string::npos);
  // Each of these comes from a string or stream of the plain file. Finding any one means
  // encryption left something in the clear.
  for (const char* plain_text : {"Report", "(draft)", "Producer (zelvo-pdf)", "zelvo-pdf", "begincmap", "(Adobe)"})
    EXPECT_EQ(pdf.find(plain_text), std::string::npos) << plain_text;

  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("encrypted_structure", pdf);
  auto shown = test::run("/usr/bin/qpdf --password=user --show-encryption " + path);
  EXPECT_NE(shown.output.find("R = 6"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("P = -4"), std::string::npos) << shown.output;
  // qpdf reports the AES-256 method separately for streams and for strings, so both are checked.
  EXPECT_NE(shown.output.find("stream encryption method: AESv3"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("string encryption method: AESv3"), std::string::npos) << shown.output;
}

TEST(EncryptedDocument, EveryRenderDrawsNewKeysButKeepsTheObjects) {
  const auto o = options(passwords("user", "owner"));
  // The same options build twice. The files must differ because keys, /U and /ID are drawn anew
  // each time, while the object layout stays fixed.
  const std::string a = build(o), b = build(o);
  EXPECT_NE(a, b);
  auto numbers = [](const std::string& pdf) {
    std::vector<std::string> found;
    std::regex header(R"(\n(\d+) 0 obj\n)");
    // Collects the object numbers in the order their headers appear, so the comparison also checks
    // object order.
    for (std::sregex_iterator it(pdf.begin(), pdf.end(), header), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  };
  EXPECT_EQ(numbers(a), numbers(b));
  EXPECT_EQ(a.substr(a.find("/U <"), 4), "/U <");
  EXPECT_NE(a.substr(a.find("/U <"), 100), b.substr(b.find("/U <"), 100));
  EXPECT_NE(a.substr(a.find("/ID ["), 40), b.substr(b.find("/ID ["), 40));
}

TEST(EncryptedDocument, QpdfChecksAndDecryptsWithEitherPassword) {
  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string plain_path = test::write_temp("plain_reference", plain());
  const std::string path = test::write_temp("encrypted_check", build(options(passwords("user", "owner"))));
  // The plain file is read with an empty password and gives the objects that each decryption must
  // reproduce.
  const auto expected = qpdf_objects(plain_path, "");
  ASSERT_TRUE(expected.is_object());
  for (const char* password : {"user", "owner"}) {
    auto check = test::run(std::string("/usr/bin/qpdf --check --password=") + password + " " + path);
    EXPECT_EQ(check.status, 0) << password << "\n" << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;

    // Read with the password, every object of the plain file comes back
    // under its own number: the same dictionaries, strings and stream bytes.
    const auto got = qpdf_objects(path, password);
    size_t compared = 0;
    for (const auto& [key, value] : expected.items()) {
      // The trailer is skipped because the encrypted one carries /Encrypt and a different /ID.
      if (key == "trailer") continue;
      EXPECT_EQ(got[key], value) << password << " " << key;
      ++compared;
    }
    // Guards against an expected set so small that the loop would pass without comparing anything
    // real.
    EXPECT_GT(compared, 10u);

    // Decrypted into a new file, it reads as a plain file again.
    const std::string decrypted = path + "." + password + ".pdf";
    auto r = test::run(std::string("/usr/bin/qpdf --decrypt --password=") + password + " " + path + " " + decrypted);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::run("/usr/bin/qpdf --check " + decrypted).status, 0);
    // qpdf --is-encrypted exits 2 when the file is not encrypted, so this proves the decrypted
    // copy is plain.
    EXPECT_EQ(test::run("/usr/bin/qpdf --is-encrypted " + decrypted).status, 2);
    if (test::have_tool("/usr/bin/pdftotext")) {
      EXPECT_EQ(pdftotext("", decrypted), pdftotext("", plain_path));
    }
  }
}

TEST(EncryptedDocument, WrongPasswordsAreRefused) {
  const std::string path = test::write_temp("encrypted_wrong", build(options(passwords("user", "owner"))));
  if (test::have_tool("/usr/bin/qpdf")) {
    // No password, the wrong letter case, a wrong word and a prefix of the real password: each
    // must be refused.
    for (const char* flags : {"", "--password=User", "--password=wrong", "--password=use"}) {
      auto r = test::run(std::string("/usr/bin/qpdf --check ") + flags + " " + path);
      EXPECT_EQ(r.status, 2) << flags << "\n" << r.output;
      EXPECT_NE(r.output.find("invalid password"), std::string::npos) << r.output;
    }
  }
  if (test::have_tool("/usr/bin/pdftotext")) {
    // Without the right password, poppler extracts no page text.
    EXPECT_EQ(pdftotext("", path).find("Invoice"), std::string::npos);
    EXPECT_EQ(pdftotext("-upw wrong", path).find("Invoice"), std::string::npos);
  }
  if (test::have_pikepdf()) {
    EXPECT_EQ(pikepdf_view(path, "wrong"), "refused\n");
  }
}

TEST(EncryptedDocument, PopplerExtractsTheTextWithEitherPassword) {
  REQUIRE_TOOL("/usr/bin/pdftotext");
  const std::string expected = pdftotext("", test::write_temp("plain_text", plain()));
  ASSERT_NE(expected.find("Total due: 1,234.50 EUR (caf\xC3\xA9)"), std::string::npos) << expected;
  const std::string path = test::write_temp("encrypted_text", build(options(passwords("user", "owner"))));
  // Either password must give text identical to the plain file, on both pages.
  EXPECT_EQ(pdftotext("-upw user", path), expected);
  EXPECT_EQ(pdftotext("-opw owner", path), expected);
  REQUIRE_TOOL("/usr/bin/pdfinfo");
  const auto info = test::run("/usr/bin/pdfinfo -upw user " + path).output;
  const auto field = [&](const std::string& name) {
    std::smatch m;
    // Returns the value after "Name:" and its padding, or an empty string when the line is
    // missing.
    return std::regex_search(info, m, std::regex("(^|\n)" + name + ": +([^\n]*)")) ? m[2].str() : "";
  };
  EXPECT_EQ(field("Title"), kTitle) << info;
  EXPECT_EQ(field("Author"), "Ren\xC3\xA9 M\xC3\xBCller") << info;
  // Only the first three characters are compared, because the rest of the line can carry more
  // detail.
  EXPECT_EQ(field("Encrypted").substr(0, 3), "yes") << info;
}

TEST(EncryptedDocument, PikepdfReportsThePermissionsSet) {
  REQUIRE_PIKEPDF();
  struct Case {
    const char* name;
    // This order matches both the field pointers set below and the permission list printed by
    // pikepdf_view.
    std::array<bool, 8> flags;  // print, modify, copy, annotate, fill_forms, accessibility, assemble, hq print
    const char* allowed;        // as pikepdf lists them
  } cases[] = {
      {"all", {1, 1, 1, 1, 1, 1, 1, 1}, "1 1 1 1 1 1 1 1\n"},
      {"none", {0, 0, 0, 0, 0, 0, 0, 0}, "0 0 0 0 0 0 0 0\n"},
      {"print_only", {1, 0, 0, 0, 0, 0, 0, 0}, "1 0 0 0 0 0 0 0\n"},
      // Printing at full quality needs printing as well.
      {"mixed", {0, 1, 0, 1, 0, 1, 0, 1}, "0 1 0 1 0 1 0 0\n"},
      {"hq_print", {1, 0, 0, 0, 0, 0, 0, 1}, "1 0 0 0 0 0 0 1\n"},
      {"mixed_inverse", {1, 0, 1, 0, 1, 0, 1, 0}, "1 0 1 0 1 0 1 0\n"},
  };
  for (const auto& c : cases) {
    auto e = passwords("user", "owner");
    // Points at the Encryption fields in the same order as Case::flags, so one loop copies all
    // eight.
    bool* flags[] = {&e.print, &e.modify, &e.copy, &e.annotate, &e.fill_forms, &e.accessibility, &e.assemble,
                     &e.high_quality_print};
    for (size_t i = 0; i < 8; ++i) *flags[i] = c.flags[i];
    const std::string path = test::write_temp(std::string("perms_") + c.name, build(options(e)));
    // The user password matches only as user and the owner password only as owner, as the leading
    // and trailing spaces show. Both see the same permissions.
    EXPECT_EQ(pikepdf_view(path, "user"), std::string("user  6 256 True\n") + c.allowed) << c.name;
    EXPECT_EQ(pikepdf_view(path, "owner"), std::string(" owner 6 256 True\n") + c.allowed) << c.name;
  }
}

TEST(EncryptedDocument, PasswordsOfEveryShapeOpenTheFile) {
  struct Case {
    const char* name;
    std::string user;
    std::optional<std::string> owner;
    std::string open_as_owner;  // the password that opens the file as its owner
  } cases[] = {
      {"non_ascii", "p\xC3\xA4sswort\xE2\x82\xAC", "\xC3\xB6wner", "\xC3\xB6wner"},
      // Readers cut passwords to 127 bytes of UTF-8 before they check them.
      {"long", std::string(200, 'u'), std::string(300, 'o'), std::string(300, 'o')},
  };
  for (const auto& c : cases) {
    const std::string path = test::write_temp(std::string("pw_") + c.name, build(options(passwords(c.user, c.owner))));
    if (test::have_tool("/usr/bin/qpdf")) {
      for (const auto& password : {c.user, c.open_as_owner}) {
        auto r = test::run("/usr/bin/qpdf --check --password='" + password + "' " + path);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
      }
    }
    if (test::have_pikepdf()) {
      EXPECT_EQ(pikepdf_view(path, c.user).substr(0, 5), "user ") << c.name;
      EXPECT_NE(pikepdf_view(path, c.open_as_owner).find("owner 6 256 True"), std::string::npos) << c.name;
      // Appending "x" changes the password past byte 127 only when the password is already that
      // long. A 200-byte user password therefore still opens the file exactly as before, while the
      // short non-ASCII one is refused.
      EXPECT_EQ(pikepdf_view(path, c.user + "x"), c.user.size() >= 127 ? pikepdf_view(path, c.user) : "refused\n")
          << c.name;
    }
  }
}

TEST(EncryptedDocument, WithoutAnOwnerPasswordNoPasswordLiftsThePermissions) {
  REQUIRE_PIKEPDF();
  // An owner password that is absent and one that is empty must behave alike.
  for (const std::optional<std::string>& owner : {std::optional<std::string>(), std::optional<std::string>("")}) {
    for (const std::string user : {"secret", ""}) {
      auto e = passwords(user, owner);
      e.print = e.copy = false;
      const std::string path = test::write_temp("no_owner_" + std::to_string(user.size()) + "_" +
                                                    std::to_string(owner.has_value()), build(options(e)));
      // The file opens only as user. With print and copy off, high-quality print drops too, which
      // gives "0 1 0 1 1 1 1 0".
      EXPECT_EQ(pikepdf_view(path, user), "user  6 256 True\n0 1 0 1 1 1 1 0\n") << user;
      if (!user.empty()) {
        // An empty password must not open a file whose user password is not empty.
        EXPECT_EQ(pikepdf_view(path, ""), "refused\n") << user;
      }
    }
  }
}

TEST(EncryptedDocument, AnEmptyUserPasswordOpensWithoutAPrompt) {
  // An empty user password still encrypts everything: an /Encrypt entry exists and no page text is
  // stored in plain form.
  const std::string pdf = build(options(passwords("", "owner")));
  EXPECT_NE(pdf.find("/Encrypt "), std::string::npos);
  EXPECT_EQ(pdf.find("Invoice"), std::string::npos);
  const std::string path = test::write_temp("empty_user", pdf);
  if (test::have_tool("/usr/bin/qpdf")) {
    // qpdf opens the file without a password, yet still reports it as encrypted (exit 0).
    auto r = test::run("/usr/bin/qpdf --check " + path);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::run("/usr/bin/qpdf --is-encrypted " + path).status, 0);
  }
  if (test::have_tool("/usr/bin/pdftotext")) {
    EXPECT_NE(pdftotext("", path).find("Invoice 2"), std::string::npos);
  }
  if (test::have_pikepdf()) {
    EXPECT_EQ(pikepdf_view(path, "").substr(0, 6), "user  ");
  }
}

// No pages and no title: only the fixed objects remain, and encryption must still apply.
TEST(EncryptedDocument, ZeroPagesAndUntitledFilesEncryptToo) {
  emit::EmitOptions o;
  o.encryption = passwords("u", "o");
  const std::string pdf = emit::document::build({}, o, image::NoImages{});
  // Catalog, page tree, information dictionary, then the security dictionary as 4.
  EXPECT_NE(pdf.find("\n4 0 obj\n<< /Filter /Standard"), std::string::npos);
  // /Size 5 counts the free entry 0 plus objects 1 to 4.
  EXPECT_NE(pdf.find("/Size 5 /Root 1 0 R /Info 3 0 R /Encrypt 4 0 R"), std::string::npos);
  REQUIRE_TOOL("/usr/bin/qpdf");
  auto r = test::run("/usr/bin/qpdf --check --password=u " + test::write_temp("zero_encrypted", pdf));
  EXPECT_EQ(r.status, 0) << r.output;
}
