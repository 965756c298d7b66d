/* Embedded IOP modules: loaders of iomanX and the hard-disk and USB stacks, with their flags */
#include "ee/core/modules.h"

#include "ee/core/stage_pause.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"

/* Argument strings: each argument followed by its NUL. */
static const char hddArguments[] = "-o\0" "4\0" "-n\0" "20";
static const char pfsArguments[] = "-m\0" "4\0" "-o\0" "10\0" "-n\0" "40";
static_assert(sizeof(hddArguments) == 11);
static_assert(sizeof(pfsArguments) == 17);
static const ModuleArguments HDD_ARGUMENTS = {sizeof(hddArguments), hddArguments};
static const ModuleArguments PFS_ARGUMENTS = {sizeof(pfsArguments), pfsArguments};

s32 loadedModules[MODULE_COUNT];

/* Loads one embedded module unless its flag says it was loaded; the module's
 * own start result is not examined, and the flag is set whatever happened. */
static void loadOnce(LoadedModule module, EeModuleImage image, ModuleArguments args)
{
    if (loadedModules[module] == 0) {
        s32 moduleResult = 0;
        eeLoadModuleBuffer(image.bytes, image.size, args.length, args.text, &moduleResult);
    }
    loadedModules[module] = 1;
}

s32 loadIomanModule(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), MODULE_NO_ARGUMENTS);
    return 1;
}

s32 loadHddModules(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), MODULE_NO_ARGUMENTS);
    loadOnce(MODULE_FILEXIO, eeModuleFileXio(), MODULE_NO_ARGUMENTS);
    loadOnce(MODULE_DEV9, eeModuleDev9(), MODULE_NO_ARGUMENTS);
    loadOnce(MODULE_ATA, eeModuleAta(), MODULE_NO_ARGUMENTS);
    loadOnce(MODULE_HDD, eeModuleHdd(), HDD_ARGUMENTS);
    loadOnce(MODULE_PFS, eeModulePfs(), PFS_ARGUMENTS);
    loadOnce(MODULE_POWEROFF, eeModulePoweroff(), MODULE_NO_ARGUMENTS);
    return 1;
}

s32 loadUsbModules(void)
{
    loadOnce(MODULE_IOMANX, eeModuleIomanx(), MODULE_NO_ARGUMENTS);
    loadOnce(MODULE_USBD, eeModuleUsbd(), MODULE_NO_ARGUMENTS);
    /* The USB driver needs a moment before mass storage attaches to it. */
    stagePause();
    loadOnce(MODULE_USBMASS, eeModuleUsbMass(), MODULE_NO_ARGUMENTS);
    return 1;
}
