@extends('layouts.app')
@section('title', 'New Product')
@section('content')
<h1 class="text-2xl font-bold tracking-tight mb-6">New Product</h1>
<form method="POST" action="/products" class="space-y-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
    @csrf
    <div>
        <label for="name" class="block text-sm text-slate-400 mb-1">Name</label>
   <input type="text" name="name" id="name" value="{{ old('name') }}" placeholder="Enter Name" class="w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none focus:ring-2 focus:ring-amber-500/50"> required
    </div>
    <div>
        <label for="sku" class="block text-sm text-slate-400 mb-1">SKU</label>
   <input type="text" name="sku" id="sku" value="{{ old('sku') }}" placeholder="Enter SKU" class="w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none focus:ring-2 focus:ring-amber-500/50">
    </div>
    <div>
        <label for="category" class="block text-sm text-slate-400 mb-1">Category</label>
   <input type="text" name="category" id="category" value="{{ old('category') }}" placeholder="Enter Category" class="w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none focus:ring-2 focus:ring-amber-500/50">
    </div>
    <div>
        <label for="price" class="block text-sm text-slate-400 mb-1">Price</label>
   <input type="number" step="0.01" name="price" id="price" value="{{ old('price') }}" placeholder="0.00" class="w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none focus:ring-2 focus:ring-amber-500/50">
    </div>
    <div>
        <label for="stock" class="block text-sm text-slate-400 mb-1">Stock</label>
   <input type="number" step="1" name="stock" id="stock" value="{{ old('stock') }}" placeholder="0" class="w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none focus:ring-2 focus:ring-amber-500/50">
    </div>
    <div class="flex items-center gap-3 pt-2">
        <button type="submit" class="px-5 py-2 rounded-xl bg-amber-500 hover:bg-amber-600 text-white font-medium">Save Product</button>
        <a href="/products" class="text-slate-400 hover:text-slate-200">Cancel</a>
    </div>
</form>
@endsection
