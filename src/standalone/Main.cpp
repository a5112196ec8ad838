// The program entry of the standalone application. JUCE's plug-in client supplies main()
// and runs JUCE's application main routine with the application this factory makes.
#include "standalone/StandaloneFilterApplication.h"

JUCE_CREATE_APPLICATION_DEFINE (StandaloneFilterApplication)
