<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <meta name="csrf-token" content="{{ csrf_token() }}">
    <title>@yield('title', 'crm') — crm</title>
    <script src="https://cdn.tailwindcss.com"></script>
</head>
<body class="bg-slate-950 text-slate-100 min-h-screen antialiased">
    <header class="sticky top-0 z-40 border-b border-slate-800 bg-slate-950/80 backdrop-blur">
        <div class="max-w-5xl mx-auto px-6 py-4 flex items-center justify-between gap-6">
            <a href="/" class="font-semibold tracking-tight"><span class="text-indigo-400">◆</span> crm<span class="hidden md:inline text-slate-500 font-normal"> · Customer Relationship Manager</span></a>
            <nav class="flex items-center gap-5 text-sm text-slate-300">
<a href="/" class="hover:text-indigo-300">Dashboard</a>
<a href="/contacts" class="hover:text-indigo-300">Contacts</a>
<a href="/deals" class="hover:text-indigo-300">Deals</a>
            </nav>
        </div>
    </header>
    @if (session('ok'))
        <div class="max-w-5xl mx-auto px-6 pt-6">
            <div class="rounded-xl border px-4 py-3 bg-indigo-500/15 border-indigo-500/30 text-indigo-300">{{ session('ok') }}</div>
        </div>
    @endif
    <main class="max-w-5xl mx-auto p-6">
        @yield('content')
    </main>
</body>
</html>
