@extends('layouts.app')
@section('title', 'Contacts')
@section('content')
<div class="flex flex-wrap items-center justify-between gap-4 mb-6">
    <div>
        <h1 class="text-2xl font-bold tracking-tight">Contacts</h1>
        <p class="text-slate-400 text-sm">Manage your contacts</p>
    </div>
    <a href="/contacts/create" class="px-4 py-2 rounded-xl bg-indigo-500 hover:bg-indigo-600 text-white text-sm font-medium">+ New Contact</a>
</div>
<div class="overflow-x-auto rounded-2xl border border-slate-800">
    <table class="w-full text-sm">
        <thead class="bg-slate-900 text-left text-slate-400">
            <tr>
                <th class="px-4 py-3">Name</th>
                <th class="px-4 py-3">Email</th>
                <th class="px-4 py-3">Phone</th>
                <th class="px-4 py-3">Company</th>
                <th class="px-4 py-3">Stage</th>
                <th class="px-4 py-3 text-right">Actions</th>
            </tr>
        </thead>
        <tbody class="divide-y divide-slate-800">
            @forelse ($rows as $row)
            <tr>
                <td class="px-4 py-3">{{ $row->name }}</td>
                <td class="px-4 py-3">{{ $row->email }}</td>
                <td class="px-4 py-3">{{ $row->phone }}</td>
                <td class="px-4 py-3">{{ $row->company }}</td>
                <td class="px-4 py-3">{{ $row->stage }}</td>
                <td class="px-4 py-3 text-right"><a href="/contacts/{{ $row->id }}" class="text-indigo-400 hover:underline">View</a></td>
            </tr>
            @empty
            <tr>
                <td colspan="6" class="px-4 py-8 text-center text-slate-500">No Contacts yet. Create the first one.</td>
            </tr>
            @endforelse
        </tbody>
    </table>
</div>
@endsection
