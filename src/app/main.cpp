// Process entry: the start-up sequence owns the main thread until the end.
#include "app/app.h"

int main() { return tevara::app::run_app(); }
