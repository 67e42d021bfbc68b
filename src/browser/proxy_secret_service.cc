/*
 * Keeps one secret per data directory in the desktop's Secret Service, through a libsecret loaded
 * at run time. LookupKey and StoreKey both begin with Available, so the function pointers are used
 * only after all of them were found. Failures are logged here, and the caller sees just an empty
 * result or false.
 */
#include "browser/proxy_secret_service.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/cef_log.h"

namespace quorl::secret_service {
namespace {

// The few entry points used, resolved from the library once.
struct SecretLibrary {
  using Lookup = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
  using Store = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*, GError**,
                             ...);
  using FreePassword = void (*)(gchar*);
  using FreeError = void (*)(GError*);

  Lookup lookup = nullptr;
  Store store = nullptr;
  FreePassword free_password = nullptr;
  FreeError free_error = nullptr;

  // One missing symbol makes the whole library count as absent, so callers need not test single
  // pointers.
  bool Loaded() const { return lookup && store && free_password && free_error; }
};

const SecretLibrary& Library() {
  // Initialised once, even with concurrent first calls. A failed load is remembered too and not
  // retried until the process restarts. The handle stays open because the pointers lead into the
  // library.
  static const SecretLibrary library = [] {
    SecretLibrary lib;
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lib;
    lib.lookup = reinterpret_cast<SecretLibrary::Lookup>(dlsym(handle, "secret_password_lookup_sync"));
    lib.store = reinterpret_cast<SecretLibrary::Store>(dlsym(handle, "secret_password_store_sync"));
    lib.free_password = reinterpret_cast<SecretLibrary::FreePassword>(dlsym(handle, "secret_password_free"));
    // From GLib, which the library brings along.
    lib.free_error = reinterpret_cast<SecretLibrary::FreeError>(dlsym(handle, "g_error_free"));
    return lib;
  }();
  return library;
}

bool SessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Systems that run the bus per user name it by its well-known place.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info;
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

const SecretSchema* Schema() {
  // The null name ends the attribute list. The "data-dir" name and its string type must agree with
  // the arguments passed in the lookup and store calls.
  static const SecretSchema schema = {
      "org.ombrix.ProxyCredentialKey",
      SECRET_SCHEMA_NONE,
      {{"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error; a null one means there is nothing to report.
void LogAndFree(const SecretLibrary& lib, GError* error, const char* what) {
  if (!error) return;
  LOG(WARNING) << "Secret Service " << what << ": " << (error->message ? error->message : "failed");
  lib.free_error(error);
}

}  // namespace

// The bus is checked first, so without one the library is not even loaded.
bool Available() { return SessionBusPresent() && Library().Loaded(); }

std::optional<std::string> LookupKey(const std::string& dataDir) {
  if (!Available()) return std::nullopt;
  const SecretLibrary& lib = Library();
  GError* error = nullptr;
  // The attribute pairs are variadic and end with a null pointer. A null result without an error
  // means no matching item exists; the caller cannot tell that from a failure except by the log.
  gchar* secret = lib.lookup(Schema(), nullptr, &error, "data-dir", dataDir.c_str(), nullptr);
  LogAndFree(lib, error, "lookup");
  if (!secret) return std::nullopt;
  std::string value(secret);
  lib.free_password(secret);  // wipes it
  return value;
}

bool StoreKey(const std::string& dataDir, const std::string& secret) {
  if (!Available()) return false;
  const SecretLibrary& lib = Library();
  GError* error = nullptr;
  // Storing again under the same directory replaces the earlier item. The call is synchronous and
  // has no cancellable, so it blocks its thread until the service answers.
  const gboolean stored = lib.store(Schema(), SECRET_COLLECTION_DEFAULT, "Ombrix proxy credential key",
                                    secret.c_str(), nullptr, &error, "data-dir", dataDir.c_str(), nullptr);
  LogAndFree(lib, error, "store");
  return stored != FALSE;
}

}  // namespace quorl::secret_service
