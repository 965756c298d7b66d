// The platform's own IOP modules as small images naming their stand-ins.
#include "platform/ee/ee_modules.h"

#include "platform/console/iop_core.h"

namespace {

// An image is the stand-in magic followed by the stand-in's name and a NUL.
#define STANDIN_IMAGE(name) "TWKSTUB\0" name

// Compares the image's first sizeof IOP_STANDIN_MAGIC bytes with the magic. As a constexpr
// function it runs at compile time for the static_assert below.
constexpr bool startsWithMagic(const char *image)
{
    for (size_t i = 0; i < sizeof twk::IOP_STANDIN_MAGIC; i++)
        if (image[i] != twk::IOP_STANDIN_MAGIC[i])
            return false;
    return true;
}

// N counts the literal's terminating NUL, which becomes the name's NUL. For "usbd": 8 bytes of
// "TWKSTUB\0", 4 of the name and 1 NUL give N = 13. The bytes point into static storage, so they
// stay valid for the whole program and are never freed.
template <size_t N> EeModuleImage imageOf(const char (&image)[N])
{
    return EeModuleImage{reinterpret_cast<const u8 *>(image), u32(N)};
}

constexpr char IOMANX_IMAGE[] = STANDIN_IMAGE("iomanx");
constexpr char USBD_IMAGE[] = STANDIN_IMAGE("usbd");
constexpr char USBMASS_IMAGE[] = STANDIN_IMAGE("usbmass");
constexpr char DEV9_IMAGE[] = STANDIN_IMAGE("dev9");
constexpr char FILEXIO_IMAGE[] = STANDIN_IMAGE("filexio");
constexpr char HDD_IMAGE[] = STANDIN_IMAGE("hdd");
constexpr char ATA_IMAGE[] = STANDIN_IMAGE("ata");
constexpr char PFS_IMAGE[] = STANDIN_IMAGE("pfs");
constexpr char POWEROFF_IMAGE[] = STANDIN_IMAGE("poweroff");

// Building fails here if the macro's prefix ever stops matching twk::IOP_STANDIN_MAGIC, so the
// images and the core's magic cannot drift apart unnoticed.
static_assert(startsWithMagic(IOMANX_IMAGE) && startsWithMagic(USBD_IMAGE) &&
              startsWithMagic(USBMASS_IMAGE) && startsWithMagic(DEV9_IMAGE) &&
              startsWithMagic(FILEXIO_IMAGE) && startsWithMagic(HDD_IMAGE) &&
              startsWithMagic(ATA_IMAGE) && startsWithMagic(PFS_IMAGE) &&
              startsWithMagic(POWEROFF_IMAGE));

} // namespace

// Each call returns a view of the same static array, with no copy and nothing for the caller to
// release.
EeModuleImage eeModuleIomanx(void) { return imageOf(IOMANX_IMAGE); }
EeModuleImage eeModuleUsbd(void) { return imageOf(USBD_IMAGE); }
EeModuleImage eeModuleUsbMass(void) { return imageOf(USBMASS_IMAGE); }
EeModuleImage eeModuleDev9(void) { return imageOf(DEV9_IMAGE); }
EeModuleImage eeModuleFileXio(void) { return imageOf(FILEXIO_IMAGE); }
EeModuleImage eeModuleHdd(void) { return imageOf(HDD_IMAGE); }
EeModuleImage eeModuleAta(void) { return imageOf(ATA_IMAGE); }
EeModuleImage eeModulePfs(void) { return imageOf(PFS_IMAGE); }
EeModuleImage eeModulePoweroff(void) { return imageOf(POWEROFF_IMAGE); }
