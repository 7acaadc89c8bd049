@extends('layouts.app')
@section('title', 'Sales')
@section('content')
<div class="flex flex-wrap items-center justify-between gap-4 mb-6">
    <h1 class="text-2xl font-bold tracking-tight">Sale #{{ $row->id }}</h1>
    <form method="POST" action="/sales/{{ $row->id }}" onsubmit="return confirm('Delete this Sale?');">
        @csrf
        @method('DELETE')
        <button type="submit" class="px-4 py-2 rounded-xl border border-red-500/30 bg-red-500/15 text-red-300 hover:bg-red-500/25 text-sm">Delete</button>
    </form>
</div>
<dl class="rounded-2xl border border-slate-800 divide-y divide-slate-800">
    <div class="px-5 py-4">
        <dt class="text-xs uppercase tracking-wide text-slate-500">Customer</dt>
        <dd class="mt-1">{{ $row->customer }}</dd>
    </div>
    <div class="px-5 py-4">
        <dt class="text-xs uppercase tracking-wide text-slate-500">Total</dt>
        <dd class="mt-1">{{ $row->total }}</dd>
    </div>
    <div class="px-5 py-4">
        <dt class="text-xs uppercase tracking-wide text-slate-500">Status</dt>
        <dd class="mt-1">{{ $row->status }}</dd>
    </div>
</dl>
<a href="/sales" class="inline-block mt-6 text-slate-400 hover:text-slate-200">&larr; Back to Sales</a>
@endsection
