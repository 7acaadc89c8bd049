@extends('layouts.app')
@section('title', 'Dashboard')
@section('content')
<div class="flex flex-wrap items-end justify-between gap-4 mb-8">
    <div>
        <h1 class="text-3xl font-bold tracking-tight">Dashboard</h1>
        <p class="text-slate-400 mt-1">Customer Relationship Manager — powered by Laravel 11</p>
    </div>
    <span class="font-mono text-xs text-slate-500">crm.test</span>
</div>
<div class="grid gap-4 md:grid-cols-3">
    <div class="rounded-2xl border border-slate-800 bg-slate-900/60 p-5">
        <div class="text-xs uppercase tracking-wide text-slate-400">Total Contacts</div>
        <div class="mt-2 text-3xl font-semibold text-indigo-400">@php echo \App\Models\Contact::count(); @endphp</div>
    </div>
    <div class="rounded-2xl border border-slate-800 bg-slate-900/60 p-5">
        <div class="text-xs uppercase tracking-wide text-slate-400">Pipeline Value</div>
        <div class="mt-2 text-3xl font-semibold text-indigo-400">@php echo \App\Models\Deal::sum('value'); @endphp</div>
    </div>
    <div class="rounded-2xl border border-slate-800 bg-slate-900/60 p-5">
        <div class="text-xs uppercase tracking-wide text-slate-400">Open Deals</div>
        <div class="mt-2 text-3xl font-semibold text-indigo-400">@php echo \App\Models\Deal::where('stage','open')->count(); @endphp</div>
    </div>
</div>
<div class="mt-8 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
    <h2 class="text-lg font-semibold">Get started</h2>
    <p class="mt-2 text-slate-400">
        Use the navigation above to browse and manage data for this Customer Relationship Manager.
        Each module ships with a full Eloquent model, validated CRUD forms and a seeded dataset,
        ready to extend with real business logic.
    </p>
    <div class="mt-5 grid gap-4 md:grid-cols-2">
        <a href="/contacts" class="block rounded-xl border border-slate-800 p-4 hover:border-indigo-500/50">
            <div class="font-medium text-indigo-300">Contacts</div>
            <div class="text-sm text-slate-500">Manage records, create and inspect entries</div>
        </a>
        <a href="/deals" class="block rounded-xl border border-slate-800 p-4 hover:border-indigo-500/50">
            <div class="font-medium text-indigo-300">Deals</div>
            <div class="text-sm text-slate-500">Manage records, create and inspect entries</div>
        </a>
    </div>
</div>
@endsection
