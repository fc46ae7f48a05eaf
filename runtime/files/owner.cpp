#include "runtime/files/owner.h"

#include <unistd.h>

#include <vector>

namespace runtime {

namespace {

// Per device, the owner the file system gave to what this run made there, where it is not the effective
// user id. A run meets a handful of file systems at most: a short list.
struct Learned {
  dev_t dev;
  uid_t uid;
};

std::vector<Learned>& learned() {
  static auto* owners = new std::vector<Learned>;  // (never destroyed: the run's last steps still ask)
  return *owners;
}

}  // namespace

uid_t own_owner_on(dev_t dev) {
  for (const Learned& l : learned())
    if (l.dev == dev) return l.uid;
  return ::geteuid();
}

bool maybe_mapped(const struct stat& st) {
  return st.st_uid != ::geteuid() && own_owner_on(st.st_dev) == ::geteuid();
}

Whose whose(const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == own_owner_on(st.st_dev)) return Whose::mine;
  return st.st_uid == 0 ? Whose::root : Whose::other;
}

bool mine(const struct stat& st) {
  return whose(st) == Whose::mine;
}

bool another_users(const struct stat& st) {
  return whose(st) == Whose::other;
}

void learn_own_owner(const struct stat& made) {
  if (made.st_uid == ::geteuid()) return;
  for (Learned& l : learned())
    if (l.dev == made.st_dev) {
      l.uid = made.st_uid;
      return;
    }
  learned().push_back({made.st_dev, made.st_uid});
}

void forget_own_owners() {
  learned().clear();
}

}  // namespace runtime
