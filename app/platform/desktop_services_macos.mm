// The desktop services on macOS, through AppKit and AudioToolbox.
#include "app/platform/desktop_services.h"

#import <AppKit/AppKit.h>
#import <AudioToolbox/AudioServices.h>
#import <Foundation/Foundation.h>

#include <malloc/malloc.h>

#include <QCoreApplication>

namespace vorlane::desktop {

void Beep() { NSBeep(); }

void PlaySystemSound(int number) {
  if (number > 0) AudioServicesPlaySystemSound(static_cast<SystemSoundID>(number));
}

bool IsDarkAppearance() {
  @autoreleasepool {
    NSString* style = [[NSUserDefaults standardUserDefaults] stringForKey:@"AppleInterfaceStyle"];
    return [style isEqualToString:@"Dark"];
  }
}

QImage ItemIconImage(const std::string& path, bool, int size) {
  @autoreleasepool {
    if (path.empty() || size <= 0) return {};
    NSString* string = [[NSFileManager defaultManager] stringWithFileSystemRepresentation:path.c_str()
                                                                                   length:path.size()];
    NSImage* icon = string == nil ? nil : [[NSWorkspace sharedWorkspace] iconForFile:string];
    if (icon == nil) return {};
    [icon setSize:NSMakeSize(size, size)];

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    // The image's own pixels, drawn into directly: a 32-bit word per pixel in the machine's byte
    // order with alpha in the high byte, premultiplied, rows from the top as Core Graphics
    // keeps them in memory.
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = CGBitmapContextCreate(
        image.bits(), static_cast<size_t>(size), static_cast<size_t>(size), 8,
        static_cast<size_t>(image.bytesPerLine()), space,
        static_cast<uint32_t>(kCGImageAlphaPremultipliedFirst) |
            static_cast<uint32_t>(kCGBitmapByteOrder32Host));
    CGColorSpaceRelease(space);
    if (context == nullptr) return {};
    [NSGraphicsContext saveGraphicsState];
    [NSGraphicsContext setCurrentContext:[NSGraphicsContext graphicsContextWithCGContext:context
                                                                                 flipped:NO]];
    [icon drawInRect:NSMakeRect(0, 0, size, size)];
    [NSGraphicsContext restoreGraphicsState];
    CGContextRelease(context);
    return image;
  }
}

void RemovePreferenceDomain() {
  @autoreleasepool {
    NSString* identifier = [[NSBundle mainBundle] bundleIdentifier];
    if (identifier.length == 0) return;
    NSUserDefaults* defaults = [NSUserDefaults standardUserDefaults];
    [defaults removePersistentDomainForName:identifier];
    [defaults synchronize];
  }
}

ProgramToStart ProgramToRelaunch() {
  @autoreleasepool {
    NSString* bundle = [[NSBundle mainBundle] bundlePath];
    if (bundle != nil && [bundle.pathExtension isEqualToString:@"app"])
      return {QString::fromNSString(bundle), true};
    return {QCoreApplication::applicationFilePath(), false};
  }
}

void GiveMemoryBack() { malloc_zone_pressure_relief(malloc_default_zone(), 0); }

}  // namespace vorlane::desktop
