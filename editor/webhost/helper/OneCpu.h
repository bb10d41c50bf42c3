#pragma once

// Keeps the page host, and the WebKit processes it starts (they inherit it), on one CPU.

namespace webhost
{

    // Binds the calling thread, and every thread and process it makes afterwards, to the CPU
    // it runs on now. WebKit hands a page's frames between its processes in fresh shared
    // memory and frees it again at once; each unmapping flushes the address space's
    // translations on every CPU where one of its threads ran, and on a virtual machine those
    // cross-CPU flushes cost more than the drawing itself. Call it before any thread exists.
    // TAVLO_WEBVIEW_ANY_CPU=1 leaves the processes free to spread.
    void keepToOneCpu();

}   // namespace webhost
