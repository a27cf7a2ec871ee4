// The standard security handler: the writer's own MD5 and RC4 against OpenSSL's, the key
// computations, and encrypted files as qpdf and poppler read them.
#include "PDFTestUtil.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <random>

using namespace pdftest;

namespace {

// Tests the PDF writer's encryption in layers: first the hash and cipher, then the owner entry and
// object keys built on them, then whole protected files. The helpers compute expected values with
// OpenSSL, so an error in the writer's own code cannot hide by appearing on both sides. The last
// test compares the document's file key with the one qpdf derives, then has poppler decrypt text
// and title. Random input has fixed seeds, so failures repeat.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(random());
    return v;
}

TMD5Digest OpenSSLMD5(const void* data, size_t n)
{
    TMD5Digest d{};
    unsigned int len = 0;
    EVP_Digest(data, n, d.data(), &len, EVP_md5(), nullptr);
    return d;
}

std::vector<uint8_t> OpenSSLRC4(const std::vector<uint8_t>& key, std::vector<uint8_t> data)
{
    RC4_KEY k;
    RC4_set_key(&k, int(key.size()), key.data());
    RC4(&k, data.size(), data.data(), data.data());
    return data;
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The bytes that fill up a short password. An empty password becomes exactly this block, so its
// owner entry can be worked out independently below.
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

}  // namespace

TEST(PDFSecurity, MD5MatchesOpenSSL)
{
    // MD5 appends one byte and an 8-byte length, so 55 is the longest input that fits one 64-byte
    // block (55 + 1 + 8 = 64), and 56 needs a second.
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 1000, 4099}) {
        std::vector<uint8_t> data = RandomBytes(n, uint32_t(n));
        EXPECT_EQ(MD5Buffer(data.data(), n), OpenSSLMD5(data.data(), n)) << n;
        // Fed in uneven pieces.
        TMD5Context context;
        MD5Init(context);
        // The step grows 1, 3, 7, 15, 31, 63, so pieces start in mid-block and cross block ends.
        // For n = 65 the last piece starts at 57 and is cut to 8 bytes; for n = 0 MD5Update is not
        // called.
        for (size_t at = 0, step = 1; at < n; at += step, step = step * 2 + 1)
            MD5Update(context, data.data() + at, std::min(step, n - at));
        TMD5Digest digest;
        MD5Final(context, digest);
        EXPECT_EQ(digest, OpenSSLMD5(data.data(), n)) << n;
    }
    EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(PDFSecurity, RC4MatchesOpenSSL)
{
    // 1 and 256 are the ends of the accepted range; 5 and 10 are the file key and object key
    // lengths used in the next test.
    for (size_t keyLength : {1, 5, 10, 16, 256}) {
        std::vector<uint8_t> key = RandomBytes(keyLength, uint32_t(keyLength) + 100);
        std::vector<uint8_t> data = RandomBytes(777, 3);
        TRC4Context context;
        RC4Init(context, key.data(), key.size());
        std::vector<uint8_t> out(data.size());
        RC4Crypt(context, data.data(), out.data(), data.size());
        EXPECT_EQ(out, OpenSSLRC4(key, data)) << keyLength;
        // In place, with a fresh context.
        RC4Init(context, key.data(), key.size());
        // The first run moved the cipher state on; without the new RC4Init a later part of the key
        // stream would be used.
        RC4Crypt(context, data.data(), data.data(), data.size());
        EXPECT_EQ(data, out);
    }
    TRC4Context context;
    uint8_t key[257] = {};
    for (size_t bad : {0, 257})
        try {
            RC4Init(context, key, bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "RC4: Invalid key length");
        }
}

TEST(PDFSecurity, PasswordEntries)
{
    // Empty passwords: the padding encrypted with the key made from the padding itself.
    TMD5Digest padDigest = OpenSSLMD5(kPadding, 32);
    std::vector<uint8_t> expected =
        OpenSSLRC4(std::vector<uint8_t>(padDigest.begin(), padDigest.begin() + 5), std::vector<uint8_t>(kPadding, kPadding + 32));
    TPDFPasswordEntry owner = PDFOwnerEntry("", "");
    EXPECT_EQ(std::vector<uint8_t>(owner.begin(), owner.end()), expected);
    // An empty owner password stands for the user password.
    EXPECT_EQ(PDFOwnerEntry("", "user"), PDFOwnerEntry("user", "user"));
    EXPECT_NE(PDFOwnerEntry("owner", "user"), PDFOwnerEntry("user", "user"));
    // Passwords are cut to 32 bytes.
    const std::string long40(40, 'x');
    EXPECT_EQ(PDFOwnerEntry(long40, long40 + "y"), PDFOwnerEntry(long40.substr(0, 32), long40.substr(0, 32)));
    // Strings and streams: unchanged when disabled or empty; otherwise the object's RC4.
    const TPDFFileKey key{1, 2, 3, 4, 5};
    EXPECT_EQ(EncryptPDFString(false, key, 7, "abc"), "abc");
    EXPECT_EQ(EncryptPDFString(true, key, 7, ""), "");
    std::vector<uint8_t> empty;
    EncryptPDFStream(true, key, 7, empty);
    EXPECT_TRUE(empty.empty());
    // The five file key bytes, object number 7 as three bytes, low byte first, then generation 0
    // as two. The object key takes as many digest bytes as this material has: 5 + 5 = 10.
    const uint8_t material[10] = {1, 2, 3, 4, 5, 7, 0, 0, 0, 0};
    TMD5Digest objectDigest = OpenSSLMD5(material, 10);
    std::vector<uint8_t> plain{'a', 'b', 'c'};
    std::vector<uint8_t> cipher = OpenSSLRC4(std::vector<uint8_t>(objectDigest.begin(), objectDigest.begin() + 10), plain);
    EXPECT_EQ(EncryptPDFString(true, key, 7, "abc"), std::string(cipher.begin(), cipher.end()));
    // This overwrites plain with the cipher text. String and stream must agree, as each starts the
    // object's key stream afresh.
    EncryptPDFStream(true, key, 7, plain);
    EXPECT_EQ(plain, cipher);
}

TEST(PDFSecurity, ProtectedFilesOpenWithTheirKeys)
{
    struct Case {
        std::string owner, user;
        TPDFCtiptoOptions options;
        const char* permissionLine;
    };
    // /P is written as an unsigned 32-bit number. No options give 0xFFFFFFC0, that is 4294967232;
    // coPrint adds 4, and the four options together add 4 + 8 + 16 + 32 = 60.
    const Case cases[] = {{"", "", 0, "/P 4294967232\r\n"},
                          {"boss", "reader", coPrint | coModifyStructure | coCopyInformation | coModifyAnnotation,
                           "/P 4294967292\r\n"},
                          {"", "only(user)", coPrint, "/P 4294967236\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permissionLine);
        // The folder name is the same for every case, so its removal at the end of each pass keeps
        // the cases apart.
        ScratchDir dir;
        TPDFDocument pdf;
        pdf.SetFileName((dir / "secret.pdf").string());
        pdf.SetProtectionEnabled(true);
        pdf.SetOwnerPassword(c.owner);
        pdf.SetUserPassword(c.user);
        pdf.SetProtectionOptions(c.options);
        pdf.Compression = ctFlate;
        // The brackets must survive string escaping as well as encryption; pdfinfo has to show
        // them again below.
        pdf.DocumentInfo.Title = "Quarterly (draft)";
        pdf.BeginDoc();
        TPDFPage& page = *pdf.CurrentPage();
        page.BeginText();
        page.SetActiveFont("Helvetica", 0, 20);
        page.TextOut(50, 50, 0, "Secret words");
        page.EndText();
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(8, 8);
        page.ShowImage(pdf.AddImage(b, 0), 100, 100, 8, 8);
        auto script = std::make_unique<TPDFJavaScriptAction>();
        script->SetJavaScript("app.alert('hi');");
        pdf.AddJavaScript(std::move(script));
        pdf.EndDoc();
        const TPDFFileKey key = pdf.FileKey();
        const std::filesystem::path file = dir / "secret.pdf";
        std::string text = ReadText(file);
        EXPECT_NE(text.find(c.permissionLine), std::string::npos);
        EXPECT_NE(text.find("/Filter /Standard\r\n/V 1\r\n/R 2\r\n"), std::string::npos);
        EXPECT_EQ(text.find("Quarterly"), std::string::npos);
        EXPECT_EQ(text.find("alert"), std::string::npos);
        // The quotes stop the shell from reading the brackets in only(user) as syntax. An empty
        // password stays empty, so the commands below omit the option.
        const std::string password = c.user.empty() ? "" : "'" + c.user + "'";
        ExpectQpdfClean(file, password);
        std::string shown = RunTool("qpdf --show-encryption --show-encryption-key " +
                                    (password.empty() ? "" : "--password=" + password + " ") + Quote(file));
        // qpdf derives this key from the password and the entries stored in the file, so a match
        // shows that both agree with the writer's key.
        EXPECT_NE(shown.find(Hex(key.data(), key.size())), std::string::npos) << shown;
        EXPECT_NE(shown.find("R = 2"), std::string::npos) << shown;
        std::string words = RunTool("pdftotext " + (password.empty() ? "" : "-upw " + password + " ") + Quote(file) + " -");
        EXPECT_NE(words.find("Secret words"), std::string::npos) << words;
        std::string info = RunTool("pdfinfo " + (password.empty() ? "" : "-upw " + password + " ") + Quote(file));
        EXPECT_NE(info.find("Quarterly (draft)"), std::string::npos) << info;
        if (!c.owner.empty()) {
            std::string owner = RunTool("qpdf --show-encryption --password=" + c.owner + " " + Quote(file));
            EXPECT_NE(owner.find("R = 2"), std::string::npos) << owner;
        }
        if (!c.user.empty()) {
            int status = 0;
            RunTool("pdftotext " + Quote(file) + " -", &status);
            EXPECT_NE(status, 0);  // no password, no text
        }
    }
}
