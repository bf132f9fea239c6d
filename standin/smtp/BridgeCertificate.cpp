// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeCertificate.h"

#include "PrivateFolder.h"

#include <QFile>
#include <QStandardPaths>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace BridgeCertificate
{

namespace
{

// Ten years: the certificate is trusted for itself, not through a CA's rules, and every new
// one means the user must accept it again in every mail program.
constexpr long ValidSeconds = 3650L * 24 * 3600;

// Every failure in this file ends here, so callers of loadOrCreate see only std::runtime_error
// carrying the message text.
[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Lets unique_ptr release OpenSSL objects with their own free functions, so a fail() partway
// through makeIdentity still frees the key, the certificate and the BIOs already made.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Copies the bytes a memory BIO holds into a QByteArray, so the PEM text outlives the Bio that
// owned it when makeIdentity returns.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(n));
}

// Builds one extension from OpenSSL's text form, such as "critical,CA:FALSE". The context names
// the certificate as both its own subject and its own issuer, as a self-signed certificate needs.
void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // A null extension or a failed add both throw, naming the extension by its short name. The
    // extension is freed on both paths.
    if (!ext || !X509_add_ext(cert, ext, -1)) {
        X509_EXTENSION_free(ext);
        fail(QStringLiteral("cannot build the bridge's certificate (%1)")
                 .arg(QString::fromLatin1(OBJ_nid2sn(nid))));
    }
    X509_EXTENSION_free(ext);
}

// A new key and a certificate for it: PEM of each.
std::pair<QByteArray, QByteArray> makeIdentity()
{
    // An EC key on the P-256 curve. loadOrCreate reads it back as QSsl::Ec, so the two must stay
    // in step.
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail(QStringLiteral("cannot make a key for the bridge's certificate"));
    Cert cert(X509_new());
    // The value 2 means an X.509 v3 certificate, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive as a DER integer: a first byte 0xC3
    // becomes 0x43.
    serial[0] &= 0x7f; // a positive number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // A day back: a clock a little behind the one that made it still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ValidSeconds);
    X509_set_pubkey(cert.get(), key.get());
    // Whose bridge it is, for the user who reads it in a mail program's warning.
    QByteArray owner = QByteArray::number(geteuid());
    if (const passwd* pw = getpwuid(geteuid()))
        owner = pw->pw_name;
    const QByteArray org = "Outlook stand-in mail bridge of " + owner;
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(org.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, and X509_sign below uses the certificate's own key, so the
    // certificate vouches only for itself.
    X509_set_issuer_name(cert.get(), name);
    // Marks it as a certificate that is not a CA, fit only for a TLS server, so it cannot stand
    // behind any other certificate.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    // Mail programs reach it by either name or address.
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        fail(QStringLiteral("cannot sign the bridge's certificate"));

    // The key PEM is written without a cipher, so file mode 0600 is what guards it on disk.
    Bio keyPem(BIO_new(BIO_s_mem())), certPem(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(certPem.get(), cert.get()))
        fail(QStringLiteral("cannot write the bridge's certificate"));
    return {bioBytes(keyPem.get()), bioBytes(certPem.get())};
}

// Written under a temporary name, synced and renamed: a half file is never taken for a key.
void writeFile(const QByteArray& path, const QByteArray& bytes, mode_t mode)
{
    // A ".new" file left by an interrupted run is removed first, because O_EXCL would otherwise
    // make open fail.
    const QByteArray tmp = path + ".new";
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // fchmod sets the mode in full, since open's mode is narrowed by the umask. A short write
    // counts as a failure. fsync puts the bytes on disk before rename makes them visible under the
    // real name.
    bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 &&
              ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
              ::fsync(fd) == 0;
    // errno is kept before close can change it, so the message names the step that failed first.
    // When every step succeeded and only rename failed, rename's own errno is used.
    const int saved = errno;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.constData(), path.constData()) != 0) {
        ::unlink(tmp.constData());
        fail(QStringLiteral("cannot write %1: %2")
                 .arg(QFile::decodeName(path),
                      QString::fromLocal8Bit(std::strerror(ok ? errno : saved))));
    }
}

// The whole file, opened without following a link; with its status.
bool readFile(const QByteArray& path, QByteArray* bytes, struct stat* st)
{
    // O_NOFOLLOW makes a symbolic link at the path fail to open instead of being read. Only a
    // missing file returns false; any other error throws.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fail(QStringLiteral("cannot read %1: %2")
                 .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::fstat(fd, st);
    QFile f;
    // QFile takes over fd and closes it when f goes out of scope.
    f.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    *bytes = f.readAll();
    return true;
}

} // namespace

QString defaultFolder()
{
    // For example, with no XDG_CONFIG_HOME set, this is ~/.config/OutlookStandin.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OutlookStandin");
}

QString fingerprintOf(const QSslCertificate& certificate)
{
    // A 32-byte digest gives 64 hex digits, which become 32 pairs joined by 31 colons, as in
    // "AB:CD:…".
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(u':');
}

Identity loadOrCreate(const QString& folder)
{
    QString why;
    // The folder is checked and made private before anything in it is read or written.
    if (!PrivateFolder::ensure(folder, &why))
        fail(QStringLiteral("the folder of the bridge's certificate is not private: %1").arg(why));
    const QByteArray keyPath = QFile::encodeName(folder + QStringLiteral("/bridge-key.pem"));
    const QByteArray certPath = QFile::encodeName(folder + QStringLiteral("/bridge-cert.pem"));
    QByteArray keyPem, certPem;
    struct stat keySt {
    }, certSt{};
    const bool haveKey = readFile(keyPath, &keyPem, &keySt);
    // The certificate is read only when the key exists. A certificate found without its key is
    // replaced along with a new key.
    const bool haveCert = haveKey && readFile(certPath, &certPem, &certSt);
    if (!haveKey || !haveCert) {
        // The first --serve (or a pair left half made): a new identity. The key is written
        // last, so a key on disk always has its certificate beside it.
        const auto [newKey, newCert] = makeIdentity();
        // The certificate is public, so it gets 0644; only the key is kept to its owner.
        writeFile(certPath, newCert, 0644);
        writeFile(keyPath, newKey, 0600);
        keyPem = newKey;
        certPem = newCert;
    } else {
        // Only a key already on disk is checked here. Its status comes from the same descriptor
        // that was read, so the file checked is the file used.
        if (!S_ISREG(keySt.st_mode) || keySt.st_uid != geteuid())
            fail(QStringLiteral("%1 is not a file of this user's").arg(QFile::decodeName(keyPath)));
        // 077 covers the group and other bits: mode 0640 has 040 set and is refused, while 0600
        // passes.
        if ((keySt.st_mode & 077) != 0)
            fail(QStringLiteral("%1 can be read by others, so it no longer tells this bridge from "
                                "another program; remove it and the certificate beside it, and "
                                "accept the new certificate in your mail programs")
                     .arg(QFile::decodeName(keyPath)));
    }
    Identity id;
    id.certificate = QSslCertificate(certPem, QSsl::Pem);
    id.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    id.certificateFile = QFile::decodeName(certPath);
    // Either file failing to parse, for example a key of another type, stops here rather than
    // reaching TLS setup.
    if (id.certificate.isNull() || id.key.isNull())
        fail(QStringLiteral("%1 or %2 cannot be read as a certificate and its key")
                 .arg(QFile::decodeName(certPath), QFile::decodeName(keyPath)));
    // Taken from the certificate as loaded, so it matches what mail programs show for the
    // certificate served.
    id.fingerprint = fingerprintOf(id.certificate);
    return id;
}

} // namespace BridgeCertificate
