/* Embedded IOP modules: loaders of iomanX and the hard-disk and USB stacks, with their flags */
#include "ee/core/modules.h"

#include "ee/core/startup.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"

/* Argument strings: each argument followed by its NUL. */
static const char hddArguments[] = "-o\0" "4\0" "-n\0" "20";
static const char pfsArguments[] = "-m\0" "4\0" "-o\0" "10\0" "-n\0" "40";
static_assert(sizeof(hddArguments) == 11);
static_assert(sizeof(pfsArguments) == 17);

s32 loadedModules[MODULE_COUNT];

/* Loads one embedded module unless its flag says it was loaded; the module's
 * own start result is not examined, and the flag is set whatever happened. */
static void loadOnce(LoadedModule module, EeModuleImage image, s32 argLength, const char *args)
{
    if (loadedModules[module] == 0) {
        s32 moduleResult = 0;
        eeLoadModuleBuffer(image.bytes, image.size, argLength, args, &moduleResult);
    }
    loadedModules[module] = 1;
}

s32 loadIomanModule(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), 0, nullptr);
    return 1;
}

s32 loadHddModules(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), 0, nullptr);
    loadOnce(MODULE_FILEXIO, eeModuleFileXio(), 0, nullptr);
    loadOnce(MODULE_DEV9, eeModuleDev9(), 0, nullptr);
    loadOnce(MODULE_ATA, eeModuleAta(), 0, nullptr);
    loadOnce(MODULE_HDD, eeModuleHdd(), sizeof(hddArguments), hddArguments);
    loadOnce(MODULE_PFS, eeModulePfs(), sizeof(pfsArguments), pfsArguments);
    loadOnce(MODULE_POWEROFF, eeModulePoweroff(), 0, nullptr);
    return 1;
}

s32 loadUsbModules(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), 0, nullptr);
    loadOnce(MODULE_USBD, eeModuleUsbd(), 0, nullptr);
    /* The USB driver needs a moment before mass storage attaches to it. */
    stagePause();
    loadOnce(MODULE_USBMASS, eeModuleUsbMass(), 0, nullptr);
    return 1;
}
