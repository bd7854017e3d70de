// The platform services that only Foundation and AppKit give: the package test, the standard
// folders and the system's version. Everything here runs on any thread (the windowed program
// inspects items on its worker thread), each call inside its own autorelease pool.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <errno.h>
#include <sys/stat.h>

#include <climits>
#include <vector>

#include "engine/platform/platform.h"

namespace vorlane::platform {

namespace {

NSString* PathString(const std::string& path) {
  if (path.empty()) return nil;
  return [[NSFileManager defaultManager] stringWithFileSystemRepresentation:path.c_str()
                                                                     length:path.size()];
}

// The path in the file system's own form; empty when it has none.
std::string FileSystemPath(NSString* path) {
  if (path == nil) return {};
  std::vector<char> buffer(4 * PATH_MAX);
  if (![path getFileSystemRepresentation:buffer.data() maxLength:buffer.size()]) return {};
  return std::string(buffer.data());
}

// The first folder of `directory` in `domains`, as the file manager reports it; `onlyOne` asks
// that exactly one be reported.
std::string StandardFolder(NSSearchPathDirectory directory, NSSearchPathDomainMask domains,
                           bool onlyOne) {
  NSArray<NSURL*>* urls = [[NSFileManager defaultManager] URLsForDirectory:directory
                                                                 inDomains:domains];
  if (urls.count == 0 || (onlyOne && urls.count != 1)) return {};
  return FileSystemPath(urls.firstObject.path);
}

}  // namespace

std::string ApplicationsDirectory() {
  @autoreleasepool {
    std::string path = StandardFolder(NSApplicationDirectory, NSLocalDomainMask, false);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
}

bool IsPackage(const std::string& path) {
  @autoreleasepool {
    NSString* string = PathString(path);
    return string != nil && [[NSWorkspace sharedWorkspace] isFilePackageAtPath:string];
  }
}

int OsMajorVersion() {
  @autoreleasepool {
    NSProcessInfo* info = [NSProcessInfo processInfo];
    if (info == nil) return 0;
    // A program built against an older SDK than the system's may be told a compatibility
    // version instead (10.16 on macOS 11); the build uses the current SDK.
    const NSInteger major = info.operatingSystemVersion.majorVersion;
    return major > 0 && major < 100000 ? static_cast<int>(major) : 0;
  }
}

std::string ApplicationSupportDirectory() {
  @autoreleasepool {
    std::string dir = StandardFolder(NSApplicationSupportDirectory, NSUserDomainMask, true);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir[0] != '/') return {};
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return dir == "/" ? dir : dir + "/";
  }
}

}  // namespace vorlane::platform
