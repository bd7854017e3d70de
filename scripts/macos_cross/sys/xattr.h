// The extended-attribute calls of macOS, for the cross check only (scripts/macos_cross_check.sh):
// the cross toolchain's macOS headers leave this one out. Declared as the getxattr(2),
// setxattr(2), removexattr(2) and listxattr(2) manual pages of macOS give them; the option bits
// are those of the system's header. A real macOS build uses the SDK's own <sys/xattr.h>.
#ifndef VORLANE_CROSS_SYS_XATTR_H
#define VORLANE_CROSS_SYS_XATTR_H

#include <stdint.h>
#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001         // do not follow a symbolic link
#define XATTR_CREATE 0x0002           // fail when the attribute exists
#define XATTR_REPLACE 0x0004          // fail when the attribute does not exist
#define XATTR_NOSECURITY 0x0008       // leave out the security check
#define XATTR_NODEFAULT 0x0010        // leave out the default extended-attribute handler
#define XATTR_SHOWCOMPRESSION 0x0020  // show the compression attribute, hidden otherwise

#define XATTR_MAXNAMELEN 127

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                 int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, uint32_t position,
                  int options);
int setxattr(const char* path, const char* name, const void* value, size_t size,
             uint32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position,
              int options);
int removexattr(const char* path, const char* name, int options);
int fremovexattr(int fd, const char* name, int options);
ssize_t listxattr(const char* path, char* namebuf, size_t size, int options);
ssize_t flistxattr(int fd, char* namebuf, size_t size, int options);

#ifdef __cplusplus
}
#endif

#endif
