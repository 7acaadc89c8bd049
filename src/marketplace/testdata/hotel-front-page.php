<?php get_header(); ?>

<section class="relative overflow-hidden">
	<div class="absolute inset-0 bg-gradient-to-b from-slate-900 via-slate-950 to-slate-950"></div>
	<div class="absolute -top-32 -right-32 w-96 h-96 rounded-full blur-3xl bg-sky-400/10"></div>
	<div class="relative max-w-6xl mx-auto px-6 py-28 text-center">
		<span class="inline-block px-4 py-1 rounded-full text-xs border text-sky-400 border-sky-400/30 bg-sky-400/10">Luxury stays · Waterfront</span>
		<h1 class="mt-6 text-4xl md:text-6xl font-bold tracking-tight">Refined rooms, breathtaking views and effortless hospitality.</h1>
		<p class="mt-6 max-w-2xl mx-auto text-lg text-slate-300">Unwind in elegantly appointed suites with spa, pool and fine dining — book your perfect stay online.</p>
		<div class="mt-10 flex flex-wrap justify-center gap-4">
			<a href="#showcase" class="px-6 py-3 rounded-full border border-white/20 hover:bg-white/10">Explore</a>
			<a href="<?php echo esc_url( home_url( '/book-a-table/' ) ); ?>" class="cta-button px-6 py-3 rounded-full bg-white text-slate-900 font-medium">Book a Stay</a>
		</div>
	</div>
</section>

<section id="showcase" class="max-w-6xl mx-auto px-6 py-20">
	<div class="text-center">
		<span class="inline-block px-4 py-1 rounded-full text-xs border text-sky-400 border-sky-400/30 bg-sky-400/10">Accommodation</span>
		<h2 class="mt-4 text-3xl md:text-4xl font-bold">Rooms & Suites</h2>
		<p class="mt-3 text-slate-400">A practical, high-converting layout baked into your theme.</p>
	</div>
	<div class="mt-12 grid gap-6 sm:grid-cols-2 lg:grid-cols-3">
		<article class="showcase-card p-6 rounded-2xl bg-white/5 border border-white/10">
			<div class="flex items-center justify-between text-xs uppercase tracking-wide">
				<span class="text-sky-400">Classic</span>
				<span class="text-sky-400 font-semibold">$139 / night</span>
			</div>
			<h3 class="mt-3 text-xl font-semibold">Garden Double</h3>
			<p class="mt-2 text-sm text-slate-400">Queen bed, garden terrace, breakfast included.</p>
		</article>
		<article class="showcase-card p-6 rounded-2xl bg-white/5 border border-white/10">
			<div class="flex items-center justify-between text-xs uppercase tracking-wide">
				<span class="text-sky-400">Deluxe</span>
				<span class="text-sky-400 font-semibold">$189 / night</span>
			</div>
			<h3 class="mt-3 text-xl font-semibold">Deluxe King Suite</h3>
			<p class="mt-2 text-sm text-slate-400">King bed, sea-view balcony, private lounge.</p>
		</article>
		<article class="showcase-card p-6 rounded-2xl bg-white/5 border border-white/10">
			<div class="flex items-center justify-between text-xs uppercase tracking-wide">
				<span class="text-sky-400">Family</span>
				<span class="text-sky-400 font-semibold">$249 / night</span>
			</div>
			<h3 class="mt-3 text-xl font-semibold">Family Ocean Suite</h3>
			<p class="mt-2 text-sm text-slate-400">Two bedrooms, connecting doors, large terrace.</p>
		</article>
		<article class="showcase-card p-6 rounded-2xl bg-white/5 border border-white/10">
			<div class="flex items-center justify-between text-xs uppercase tracking-wide">
				<span class="text-sky-400">Signature</span>
				<span class="text-sky-400 font-semibold">$499 / night</span>
			</div>
			<h3 class="mt-3 text-xl font-semibold">Penthouse Presidential</h3>
			<p class="mt-2 text-sm text-slate-400">Rooftop, plunge pool, butler service.</p>
		</article>
	</div>
</section>

<section class="max-w-6xl mx-auto px-6 py-20 grid gap-12 md:grid-cols-2 items-center">
	<div>
		<span class="inline-block px-4 py-1 rounded-full text-xs border text-sky-400 border-sky-400/30 bg-sky-400/10">The Experience</span>
		<p class="mt-6 text-lg text-slate-300 leading-relaxed">From sunrise yoga to sunset cocktails, our resort is designed around you. Every suite is a retreat, every meal a celebration, every day a memory.</p>
	</div>
	<div class="grid grid-cols-2 gap-4 text-center">
		<div class="p-6 rounded-2xl bg-white/5 border border-white/10"><p class="text-3xl font-bold">4.9</p><p class="text-sm text-slate-400">Rated</p></div>
		<div class="p-6 rounded-2xl bg-white/5 border border-white/10"><p class="text-3xl font-bold">10k+</p><p class="text-sm text-slate-400">Guests</p></div>
		<div class="p-6 rounded-2xl bg-white/5 border border-white/10"><p class="text-3xl font-bold">100%</p><p class="text-sm text-slate-400">Fresh</p></div>
		<div class="p-6 rounded-2xl bg-white/5 border border-white/10"><p class="text-3xl font-bold">24/7</p><p class="text-sm text-slate-400">Service</p></div>
	</div>
</section>

<section class="max-w-6xl mx-auto px-6 py-20">
	<div class="text-center">
		<span class="inline-block px-4 py-1 rounded-full text-xs border border-white/20 text-slate-300">Kind Words</span>
		<h2 class="mt-4 text-3xl md:text-4xl font-bold">What guests say</h2>
	</div>
	<div class="mt-12 grid gap-6 md:grid-cols-3">
		<blockquote class="p-6 rounded-2xl bg-white/5 border border-white/10 text-slate-300">&ldquo;Warm welcome, wonderful attention to detail. We will be back.&rdquo;<footer class="mt-4 text-sm text-slate-500">&mdash; Maria L.</footer></blockquote>
		<blockquote class="p-6 rounded-2xl bg-white/5 border border-white/10 text-slate-300">&ldquo;Booking took a minute and everything was exactly as promised.&rdquo;<footer class="mt-4 text-sm text-slate-500">&mdash; Daniel K.</footer></blockquote>
		<blockquote class="p-6 rounded-2xl bg-white/5 border border-white/10 text-slate-300">&ldquo;The best experience we have had in years. Highly recommended.&rdquo;<footer class="mt-4 text-sm text-slate-500">&mdash; Priya S.</footer></blockquote>
	</div>
</section>

<section class="max-w-6xl mx-auto px-6 py-20 grid gap-8 md:grid-cols-2">
	<div class="p-8 rounded-2xl bg-white/5 border border-white/10">
		<h3 class="text-2xl font-semibold">Reservations</h3>
		<p class="mt-4 text-slate-300">Check-in: from 15:00</p>
		<p class="text-slate-300">Check-out: until 11:00</p>
		<p class="text-slate-300">Concierge: 24 / 7</p>
	</div>
	<div class="p-8 rounded-2xl border border-sky-400/30 bg-sky-400/10">
		<h3 class="text-2xl font-semibold">Plan your stay</h3>
		<p class="mt-4 text-slate-300">Check availability and reserve your room in minutes.</p>
		<a href="<?php echo esc_url( home_url( '/book-a-table/' ) ); ?>" class="cta-button inline-block mt-6 px-6 py-3 rounded-full bg-white text-slate-900 font-medium">Book a Stay</a>
	</div>
</section>

<?php get_footer(); ?>
