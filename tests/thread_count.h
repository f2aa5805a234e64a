// How many threads the test process has now.
#pragma once

int ThreadCount();
